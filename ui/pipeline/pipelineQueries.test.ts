import { beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  columnPageQuery,
  columnSummaryQuery,
  readColumnPage,
  readColumnSummaries,
  readLeadsById,
  type PageCursor,
  type PipelineFilter,
} from './pipelineQueries';

const ALL: PipelineFilter = { search: '', visibility: 'all', quickFilter: 'all' };

describe('in browser preview', () => {
  it('reads nothing', async () => {
    await expect(readColumnPage('open', ALL, null)).resolves.toEqual({ cards: [], next: null });
    expect((await readColumnSummaries(ALL)).size).toBe(0);
    expect((await readLeadsById(['x'])).size).toBe(0);
  });
});

describe('board columns over quorvel-host', () => {
  const host = useQuorvelHost();

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
  });

  let counter = 0;
  async function storeRow(values: Record<string, unknown>): Promise<string> {
    counter += 1;
    const row: Record<string, unknown> = {
      id: `lead-${String(counter).padStart(5, '0')}`,
      first_name: 'Ann',
      last_name: `Lee ${counter}`,
      status: 'open',
      visibility: 'private',
      lead_profile: 'b2c',
      gdpr_consent_at: '2025-01-01T00:00:00.000Z',
      created_at: '2025-01-01T00:00:00.000Z',
      updated_at: '2025-01-01T00:00:00.000Z',
      ...values,
    };
    const columns = Object.keys(row);
    await host.execute(
      `INSERT INTO leads (${columns.join(', ')}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(', ')})`,
      Object.values(row),
    );
    return String(row.id);
  }

  it('pages a column by last update, newest first, without gaps or repeats across ties', async () => {
    const expected: Array<{ id: string; updatedAt: string }> = [];
    for (let i = 0; i < 95; i += 1) {
      // Groups of five share one update time, so pages split inside a tie.
      const updatedAt = new Date(Date.UTC(2025, 0, 1, 0, Math.floor(i / 5))).toISOString();
      expected.push({ id: await storeRow({ updated_at: updatedAt }), updatedAt });
    }
    await storeRow({ status: 'won', updated_at: '2026-01-01T00:00:00.000Z' });
    expected.sort((a, b) =>
      a.updatedAt !== b.updatedAt ? (a.updatedAt < b.updatedAt ? 1 : -1) : a.id < b.id ? 1 : -1,
    );

    const seen: string[] = [];
    const sizes: number[] = [];
    let cursor: PageCursor | null = null;
    do {
      const page = await readColumnPage('open', ALL, cursor, 40);
      sizes.push(page.cards.length);
      seen.push(...page.cards.map((lead) => lead.id));
      cursor = page.next;
    } while (cursor !== null);
    expect(sizes).toEqual([40, 40, 15]);
    expect(seen).toEqual(expected.map((row) => row.id));
  });

  it('applies search, visibility and quick filter, and hides a business lead’s contact person', async () => {
    const contact = await storeRow({ first_name: 'Cora', last_name: 'Contact' });
    const company = await storeRow({
      lead_profile: 'b2b',
      first_name: ' ',
      last_name: ' ',
      company_id: 'c-1',
      company_display_name: 'Acme AS',
      primary_contact_id: contact,
      visibility: 'team',
    });
    const anna = await storeRow({ first_name: 'Anna', email: 'ANNA@example.com' });
    const bob = await storeRow({ first_name: 'Bob', phone: '+47 555', visibility: 'team' });

    const ids = async (filter: Partial<PipelineFilter>) =>
      (await readColumnPage('open', { ...ALL, ...filter }, null)).cards
        .map((lead) => lead.id)
        .sort();
    expect(await ids({})).toEqual([company, anna, bob].sort());
    expect(await ids({ search: ' anna@ ' })).toEqual([anna]);
    expect(await ids({ visibility: 'team' })).toEqual([company, bob].sort());
    expect(await ids({ quickFilter: 'b2b' })).toEqual([company]);
    expect(await ids({ quickFilter: 'phone' })).toEqual([bob]);
    expect((await readColumnSummaries(ALL)).get('open')?.count).toBe(3);

    // Once no business lead names the person, the person is a card again.
    await host.execute('UPDATE leads SET primary_contact_id = NULL WHERE id = $1', [company]);
    expect(await ids({})).toEqual([contact, company, anna, bob].sort());
    expect((await readLeadsById([contact, ` ${anna} `, 'missing'])).size).toBe(2);
  });

  it('counts every status and sums expected values per currency', async () => {
    await storeRow({ expected_value_amount_minor: 150_050, expected_value_currency: 'EUR' });
    await storeRow({ expected_value_amount_minor: '2000', expected_value_currency: 'eur' });
    await storeRow({ expected_value_amount_minor: 10_000, expected_value_currency: 'NOK' });
    await storeRow({ expected_value_amount_minor: 999 });
    await storeRow({});
    await storeRow({
      status: 'won',
      expected_value_amount_minor: 5,
      expected_value_currency: 'JPY',
    });
    await storeRow({ status: 'lost', first_name: 'Zed' });

    const summaries = await readColumnSummaries(ALL);
    expect(Object.fromEntries(summaries)).toEqual({
      open: {
        count: 5,
        sums: [
          { currency: 'EUR', amountMinor: 152_050 },
          { currency: 'NOK', amountMinor: 10_000 },
        ],
      },
      won: { count: 1, sums: [{ currency: 'JPY', amountMinor: 5 }] },
      lost: { count: 1, sums: [] },
    });
    const searched = await readColumnSummaries({ ...ALL, search: 'zed' });
    expect([...searched.keys()]).toEqual(['lost']);
  });

  it('reads a page and the counts through indexes, not by sorting every lead', async () => {
    const plan = async (query: { sql: string; values: unknown[] }) =>
      (await host.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${query.sql}`, query.values)).map(
        (row) => row.detail,
      );
    const page = await plan(
      columnPageQuery('qualified', ALL, { updatedAt: '2025-01-01T00:00:00.000Z', id: 'x' }),
    );
    expect(page.join('\n')).toContain('idx_leads_status_updated');
    expect(page.join('\n')).not.toContain('TEMP B-TREE');
    // The contact check looks the person up by index.
    expect(page.join('\n')).toContain('idx_leads_primary_contact');
    const summary = (await plan(columnSummaryQuery(ALL))).join('\n');
    expect(summary).toContain('COVERING INDEX idx_leads_pipeline_sums');
    expect(summary).not.toContain('TEMP B-TREE');
  });
});
