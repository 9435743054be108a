// The rows of a file being imported, held compactly: a block of rows is one string of its
// cells run together and the offsets where each cell and each row ends. A row's cells are
// cut out when asked for. An array of cell strings per row cost about five times the file's
// size in memory; this costs a little more than the file's text.

/**
 * Rows per block: large enough that the offsets dominate, small enough to fill quickly. A
 * block of wide rows is sealed sooner, at a bound of cells, so that sealing one never holds
 * the page long.
 */
const BLOCK_ROWS = 1024;
const BLOCK_CELLS = 32 * 1024;

interface Block {
  /** Index of the block's first row. */
  first: number;
  text: string;
  /** End offset of every cell in `text`. */
  cellEnds: Uint32Array;
  /** Index into `cellEnds` after each row's last cell. */
  rowEnds: Uint32Array;
}

export class RowStore {
  private readonly blocks: Block[] = [];
  private pending: (readonly string[])[] = [];
  private pendingCells = 0;
  private count = 0;
  /** The block the last row asked for was in: rows are mostly asked for block by block. */
  private lastBlock = 0;

  get length(): number {
    return this.count;
  }

  push(row: readonly string[]): void {
    this.pending.push(row);
    this.pendingCells += row.length;
    this.count += 1;
    if (this.pending.length === BLOCK_ROWS || this.pendingCells >= BLOCK_CELLS) this.seal();
  }

  /** The cells of row `index` (a new array each time). */
  get(index: number): string[] {
    if (index < 0 || index >= this.count) throw new RangeError(`row ${index} of ${this.count}`);
    const sealed = this.count - this.pending.length;
    if (index >= sealed) return [...this.pending[index - sealed]];
    const block = this.blocks[this.blockOf(index)];
    const r = index - block.first;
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

  /** The index of the sealed block holding row `index`. */
  private blockOf(index: number): number {
    const blocks = this.blocks;
    const last = blocks[this.lastBlock];
    const next = blocks[this.lastBlock + 1];
    if (last && last.first <= index && (!next || index < next.first)) return this.lastBlock;
    let low = 0;
    let high = blocks.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (blocks[middle].first <= index) low = middle;
      else high = middle - 1;
    }
    return (this.lastBlock = low);
  }

  private seal(): void {
    const pending = this.pending;
    const cellEnds = new Uint32Array(this.pendingCells);
    const rowEnds = new Uint32Array(pending.length);
    const parts = new Array<string>(pending.length);
    let at = 0;
    let c = 0;
    for (let r = 0; r < pending.length; r += 1) {
      const row = pending[r];
      for (let k = 0; k < row.length; k += 1) {
        at += row[k].length;
        cellEnds[c] = at;
        c += 1;
      }
      rowEnds[r] = c;
      parts[r] = row.join('');
    }
    // One new string: the cells no longer keep the pieces of the file they were cut from.
    const first = this.count - this.pending.length;
    this.blocks.push({ first, text: parts.join(''), cellEnds, rowEnds });
    this.pending = [];
    this.pendingCells = 0;
  }
}
