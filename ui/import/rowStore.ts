// The rows of a file being imported, held compactly: a block of rows is one string of its
// cells run together and the offsets where each cell and each row ends. A row's cells are
// cut out when asked for. An array of cell strings per row cost about five times the file's
// size in memory; this costs a little more than the file's text.

/** Rows per block: large enough that the offsets dominate, small enough to fill quickly. */
const BLOCK_ROWS = 1024;

interface Block {
  text: string;
  /** End offset of every cell in `text`. */
  cellEnds: Uint32Array;
  /** Index into `cellEnds` after each row's last cell. */
  rowEnds: Uint32Array;
}

export class RowStore {
  private readonly blocks: Block[] = [];
  private pending: (readonly string[])[] = [];
  private count = 0;

  get length(): number {
    return this.count;
  }

  push(row: readonly string[]): void {
    this.pending.push(row);
    this.count += 1;
    if (this.pending.length === BLOCK_ROWS) this.seal();
  }

  /** The cells of row `index` (a new array each time). */
  get(index: number): string[] {
    if (index < 0 || index >= this.count) throw new RangeError(`row ${index} of ${this.count}`);
    const b = Math.floor(index / BLOCK_ROWS);
    if (b === this.blocks.length) return [...this.pending[index - b * BLOCK_ROWS]];
    const block = this.blocks[b];
    const r = index - b * BLOCK_ROWS;
    const first = r === 0 ? 0 : block.rowEnds[r - 1];
    const last = block.rowEnds[r];
    const cells: string[] = new Array<string>(last - first);
    let from = first === 0 ? 0 : block.cellEnds[first - 1];
    for (let c = first; c < last; c += 1) {
      const end = block.cellEnds[c];
      cells[c - first] = block.text.slice(from, end);
      from = end;
    }
    return cells;
  }

  *[Symbol.iterator](): IterableIterator<string[]> {
    for (let i = 0; i < this.count; i += 1) yield this.get(i);
  }

  private seal(): void {
    let cellCount = 0;
    for (const row of this.pending) cellCount += row.length;
    const cellEnds = new Uint32Array(cellCount);
    const rowEnds = new Uint32Array(this.pending.length);
    const parts: string[] = [];
    let at = 0;
    let c = 0;
    this.pending.forEach((row, r) => {
      for (const cell of row) {
        parts.push(cell);
        at += cell.length;
        cellEnds[c] = at;
        c += 1;
      }
      rowEnds[r] = c;
    });
    // One new string: the cells no longer keep the pieces of the file they were cut from.
    this.blocks.push({ text: parts.join(''), cellEnds, rowEnds });
    this.pending = [];
  }
}
