/**
 * In-memory `Storage` for tests, with switches that make chosen operations throw
 * the way a locked-down or full local storage does.
 */
export class FakeStorage implements Storage {
  private readonly items = new Map<string, string>();
  /** Keys whose read throws. */
  readonly failingReads = new Set<string>();
  /** Keys whose write or removal throws. */
  readonly failingWrites = new Set<string>();
  failAllReads = false;
  failAllWrites = false;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }

  get length(): number {
    return this.items.size;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    if (this.failAllReads || this.failingReads.has(key)) throw new Error(`read refused: ${key}`);
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }

  setItem(key: string, value: string): void {
    if (this.failAllWrites || this.failingWrites.has(key)) throw new Error(`write refused: ${key}`);
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    if (this.failAllWrites || this.failingWrites.has(key)) throw new Error(`write refused: ${key}`);
    this.items.delete(key);
  }

  clear(): void {
    this.items.clear();
  }

  /** The stored items, without going through the failure switches. */
  snapshot(): Record<string, string> {
    return Object.fromEntries(this.items);
  }
}
