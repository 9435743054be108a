// The e-mail and phone keys of the rows planned so far, for duplicates inside a file. A key
// string per row cost more than the row itself; this table holds a hash and the row's line,
// and a hash found again is checked against the key of the row it came from.

export type KeyHash = (key: string) => number;

/** FNV-1a over the key's UTF-16 code units. */
export function fnv1a(key: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < key.length; i += 1) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash | 0;
}

let testHash: KeyHash | null = null;

/** Tests only: tables made from now on use `hash` (null: the real one again). */
export function useKeyHashForTests(hash: KeyHash | null): void {
  testHash = hash;
}

const FIRST_CAPACITY = 1024;
// Slots of the outgrown table moved into the new one per key added: a table of a million keys
// is moved over many rows instead of holding the page while it is copied at once.
const MOVED_PER_SET = 16;

interface Slots {
  hashes: Int32Array;
  /** Line of the row that holds the key; 0 for an empty slot. */
  lines: Int32Array;
}

function slots(capacity: number): Slots {
  return { hashes: new Int32Array(capacity), lines: new Int32Array(capacity) };
}

export class SeenKeys {
  private table = slots(FIRST_CAPACITY);
  /** The table outgrown, while its keys are being moved: slots below `moved` are moved. */
  private outgrown: Slots | null = null;
  private moved = 0;
  private count = 0;
  private readonly hash: KeyHash = testHash ?? fnv1a;

  /** `keyAt(line)` gives the key of a line set earlier. */
  constructor(private readonly keyAt: (line: number) => string | null) {}

  get size(): number {
    return this.count;
  }

  /** The line that holds `key`, or undefined. */
  get(key: string): number | undefined {
    const hash = this.hash(key);
    const line = this.table.lines[this.find(this.table, key, hash)];
    if (line !== 0 || !this.outgrown) return line === 0 ? undefined : line;
    const old = this.outgrown.lines[this.find(this.outgrown, key, hash)];
    return old === 0 ? undefined : old;
  }

  /** Remembers `key` as held by `line` (a line above 0), replacing an earlier line. */
  set(key: string, line: number): void {
    const hash = this.hash(key);
    const slot = this.find(this.table, key, hash);
    if (this.table.lines[slot] !== 0) {
      this.table.lines[slot] = line;
    } else {
      // A key not moved yet is replaced where it is, and moved later with its new line.
      const old = this.outgrown;
      const oldSlot = old ? this.find(old, key, hash) : -1;
      if (old && old.lines[oldSlot] !== 0) {
        old.lines[oldSlot] = line;
      } else {
        this.table.hashes[slot] = hash;
        this.table.lines[slot] = line;
        this.count += 1;
      }
    }
    if (this.outgrown) this.moveSome();
    // At most three quarters full, so that a search ends soon at an empty slot.
    else if (this.count * 4 > this.table.lines.length * 3) {
      this.outgrown = this.table;
      this.table = slots(this.table.lines.length * 2);
      this.moved = 0;
      this.moveSome();
    }
  }

  /** The slot holding `key`, else the empty slot where it would go (linear probing). */
  private find(table: Slots, key: string, hash: number): number {
    const { hashes, lines } = table;
    const mask = lines.length - 1;
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const line = lines[slot];
      if (line === 0) return slot;
      if (hashes[slot] === hash && this.keyAt(line) === key) return slot;
    }
  }

  /**
   * Moves the next slots of the outgrown table. A key is in one table only until it is
   * moved (a key set meanwhile is found in the outgrown table and replaced there), so a key
   * moved is never in the new table already.
   */
  private moveSome(): void {
    const old = this.outgrown!;
    const { hashes, lines } = this.table;
    const mask = lines.length - 1;
    const end = Math.min(old.lines.length, this.moved + MOVED_PER_SET);
    for (let from = this.moved; from < end; from += 1) {
      if (old.lines[from] === 0) continue;
      let slot = old.hashes[from] & mask;
      while (lines[slot] !== 0) slot = (slot + 1) & mask;
      hashes[slot] = old.hashes[from];
      lines[slot] = old.lines[from];
    }
    this.moved = end;
    if (end === old.lines.length) this.outgrown = null;
  }
}
