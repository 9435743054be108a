import { describe, expect, it } from 'vitest';
import { RowStore } from './rowStore';

describe('RowStore', () => {
  it('gives back every row as pushed, before and after its block is sealed', () => {
    const rows: string[][] = [];
    for (let i = 0; i < 2500; i += 1) {
      // Varying widths, empty cells, a cell with a delimiter, quotes and a line break,
      // characters outside Latin-1 and a row without cells.
      if (i % 500 === 7) rows.push([]);
      // A wide row now and then seals its block early: blocks hold varying numbers of rows.
      else if (i % 150 === 11) rows.push(Array.from({ length: 20000 + i }, (_, c) => `${i}.${c}`));
      else if (i % 3 === 0) rows.push([`P${i}`, '', 'a;b "c"\r\nd', 'Ærø ✓ 北京']);
      else rows.push([`P${i}`, `L${i}`]);
    }
    const store = new RowStore();
    rows.forEach((row, i) => {
      store.push(row);
      expect(store.get(i)).toEqual(row);
    });
    expect(store).toHaveLength(rows.length);
    rows.forEach((row, i) => expect(store.get(i)).toEqual(row));
    expect([...store]).toEqual(rows);
    // Out of order: backwards, and jumping by a stride.
    for (let i = rows.length - 1; i >= 0; i -= 1) expect(store.get(i)).toEqual(rows[i]);
    for (let k = 0; k < rows.length; k += 1) {
      const i = (k * 977) % rows.length;
      expect(store.get(i)).toEqual(rows[i]);
    }
    expect(() => store.get(rows.length)).toThrow(RangeError);
  });
});
