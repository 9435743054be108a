import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  BROAD_SEARCH_MATCHES,
  LEAD_LIST_ORDER,
  countLeads,
  leadCountSql,
  leadFilterSql,
  listLeads,
  readKeyedLeadsBefore,
  readKeyedLeadsFrom,
  readLeadChangeCount,
  readLeadKeyAfter,
  readLeadKeyAt,
  readLeadsFrom,
  searchFormFor,
  searchLeads,
  searchUsesIndex,
  SqlParams,
  type LeadListFilter,
  type LeadOrderKey,
  type LeadQueryOptions,
} from './leadQueries';

const host = useQuorvelHost();

interface Row {
  id: string;
  first?: string;
  last?: string;
  email?: string | null;
  phone?: string | null;
  profile?: string;
  status?: string;
  due?: string | null;
  updated?: string;
  contact?: string | null;
}

async function seed(rows: Row[]): Promise<void> {
  const values: unknown[] = [];
  const tuples = rows.map((row) => {
    const base = values.length;
    values.push(
      row.id,
      row.first ?? 'First',
      row.last ?? 'Last',
      row.email ?? null,
      row.phone ?? null,
      row.status ?? 'open',
      row.profile ?? 'b2c',
      row.due ?? null,
      row.updated ?? '2025-01-01T00:00:00.000Z',
      row.contact ?? null,
    );
    const p = (n: number) => `$${base + n}`;
    return (
      `(${p(1)}, ${p(2)}, ${p(3)}, ${p(4)}, ${p(5)}, ${p(6)}, 'private', ${p(7)}, ${p(8)}, ` +
      `'2025-01-01T00:00:00.000Z', ${p(9)}, ${p(10)})`
    );
  });
  await host.execute(
    'INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, ' +
      'lead_profile, next_followup_due_at, created_at, updated_at, primary_contact_id) VALUES ' +
      tuples.join(', '),
    values,
  );
}

/** What the list showed before the index: a scan over the same text, in the same order. */
async function scanIds(term: string): Promise<string[]> {
  const params = new SqlParams();
  const where = leadFilterSql({ search: term }, params, { search: 'scan' });
  const rows = await host.select<{ id: string }>(
    `SELECT id FROM leads WHERE ${where}${LEAD_LIST_ORDER}`,
    params.values,
  );
  return rows.map((row) => row.id);
}

describe('search through the trigram index', () => {
  beforeAll(async () => {
    await host.execute('DELETE FROM leads');
    await seed([
      {
        id: 's1',
        first: 'Anna',
        last: 'Lee',
        email: 'anna.lee@example.com',
        phone: '+47 555 01 234',
      },
      { id: 's2', first: 'ÉMILE', last: 'Zola', email: 'EMILE@Example.FR', phone: null },
      { id: 's3', first: 'émile', last: 'Ørsted', email: null, phone: '(0)30-1234' },
      { id: 's4', first: 'Jürgen', last: 'Groß', email: 'j@x.de', phone: '0049 30 777' },
      { id: 's5', first: '王', last: '小明', email: 'wang@example.cn', phone: '138 0000 0000' },
      { id: 's6', first: 'Bob', last: 'O\'Neil "Bobby"', email: 'bob%_@x.io', phone: '' },
      { id: 's7', first: 'Ann', last: 'Annan', email: 'ANN@annan.no', phone: '+47555' },
    ]);
  });

  // Each term: what a user types; the index must find exactly what the scan finds.
  const terms: [string, string][] = [
    ['case folds ASCII letters', 'ANNA'],
    ['mixed case', 'eMiLe'],
    ['accented capitals stay distinct (as the scan)', 'émile'],
    ['accented capital as stored', 'ÉMILE'],
    ['unaccented does not find accented', 'Orsted'],
    ['non-Latin', '王 小'],
    ['sharp s', 'groß'],
    ['e-mail fragment', 'lee@exa'],
    ['e-mail domain in capitals', 'EXAMPLE.fr'],
    ['phone fragment with blanks', '555 01'],
    ['phone digits across no blank', '+4755'],
    ['phone with brackets', '(0)30'],
    ['across first and last name', 'anna lee'],
    ['across last name and e-mail', 'lee anna.'],
    ['quote characters', '"bobby"'],
    ['apostrophe', "o'neil"],
    ['LIKE wildcards are plain text', 'bob%_'],
    ['one character (scan)', 'a'],
    ['two characters (scan)', 'Ø'],
    ['two characters, one of them non-ASCII (scan)', 'ür'],
    ['no match', 'zzzz'],
    ['surrounding blanks are trimmed', '  zola  '],
  ];

  it.each(terms)('%s: %s', async (_case, term) => {
    const expected = await scanIds(term.trim());
    const found = (await listLeads({ search: term })).map((lead) => lead.id);
    expect(found).toEqual(expected);
    expect(searchUsesIndex(term.trim())).toBe([...term.trim()].length >= 3);
  });

  it('follows creates, renames and deletes', async () => {
    await seed([{ id: 's8', first: 'Xavier', last: 'Quist' }]);
    expect((await searchLeads('avier')).map((lead) => lead.id)).toEqual(['s8']);
    await host.execute("UPDATE leads SET first_name = 'Yannick' WHERE id = 's8'");
    expect(await searchLeads('avier')).toEqual([]);
    expect((await searchLeads('annick qu')).map((lead) => lead.id)).toEqual(['s8']);
    await host.execute("DELETE FROM leads WHERE id = 's8'");
    expect(await searchLeads('annick')).toEqual([]);
    const index = await host.select<{ n: number }>('SELECT count(*) AS n FROM lead_search');
    expect(index[0].n).toBe(7);
  });
});

describe('windows in list order', () => {
  const PAGE = 4;
  // 11 leads with a follow-up, several sharing due time and update time (ties go by id),
  // and 7 without one, sharing update times too.
  const rows: Row[] = [];
  for (let i = 0; i < 11; i += 1) {
    rows.push({
      id: `d${String(10 - i).padStart(2, '0')}`,
      due: `2025-02-0${1 + Math.floor(i / 4)}T12:00:00.000Z`,
      updated: `2025-01-0${1 + (i % 2)}T00:00:00.000Z`,
    });
  }
  for (let i = 0; i < 7; i += 1) {
    rows.push({ id: `n${i}`, updated: `2025-01-0${1 + Math.floor(i / 3)}T00:00:00.000Z` });
  }

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
    await seed(rows);
  });

  /** The list read page by page forwards, each page starting at the row after the last. */
  async function pagedIds(
    filter: LeadListFilter = {},
    options: LeadQueryOptions = {},
  ): Promise<string[]> {
    const total = await countLeads(filter, options);
    const ids: string[] = [];
    let from: LeadOrderKey | null = null;
    for (;;) {
      const rows = await readKeyedLeadsFrom(filter, from, PAGE + 1, options);
      ids.push(...rows.slice(0, PAGE).map((row) => row.lead.id));
      if (rows.length <= PAGE) break;
      from = rows[PAGE].key;
    }
    expect(ids).toHaveLength(total);
    return ids;
  }

  /** The list read page by page backwards from its end. */
  async function pagedBackIds(filter: LeadListFilter = {}): Promise<string[]> {
    let ids: string[] = [];
    let before: LeadOrderKey | null = null;
    for (;;) {
      const rows = await readKeyedLeadsBefore(filter, before, PAGE);
      ids = [...rows.map((row) => row.lead.id), ...ids];
      if (rows.length < PAGE) break;
      before = rows[0].key;
    }
    return ids;
  }

  it('pages through every row once, in the order of the whole list', async () => {
    const whole = (await listLeads({})).map((lead) => lead.id);
    expect(whole).toHaveLength(18);
    expect(await pagedIds()).toEqual(whole);
    expect(await pagedBackIds()).toEqual(whole);
    // Every row's key is found from the nearer end, across ties and the two groups.
    const keys = await Promise.all(whole.map((_id, at) => readLeadKeyAt({}, at, whole.length)));
    expect(keys.map((key) => key?.id)).toEqual(whole);
    expect(await readLeadKeyAt({}, whole.length, whole.length)).toBeNull();
    // A walk from a row's key stays in its group (11 rows with a follow-up, then 7 without).
    const [second, twelfth] = [keys[1], keys[11]];
    if (!second || !twelfth) throw new Error('keys missing');
    expect((await readLeadKeyAfter({}, second, 9))?.id).toBe(whole[10]);
    expect(await readLeadKeyAfter({}, second, 10)).toBeNull();
    expect((await readLeadKeyAfter({}, twelfth, 6))?.id).toBe(whole[17]);
    // Due leads first by due time, then the newest change first, ties by id.
    expect(whole.slice(0, 4)).toEqual(['d07', 'd09', 'd08', 'd10']);
    expect(whole.slice(11)).toEqual(['n6', 'n3', 'n4', 'n5', 'n0', 'n1', 'n2']);
  });

  it('pages a filtered list the same way', async () => {
    await host.execute("UPDATE leads SET status = 'won' WHERE id IN ('d09', 'd03', 'n1', 'n4')");
    const filter: LeadListFilter = { status: 'open' };
    const whole = (await listLeads(filter)).map((lead) => lead.id);
    expect(whole).toHaveLength(14);
    expect(await pagedIds(filter)).toEqual(whole);
    expect(await pagedBackIds(filter)).toEqual(whole);
  });

  it('reads from a key that no longer exists at the next row after it', async () => {
    const anchor = await readLeadKeyAt({}, 8, 18);
    if (!anchor) throw new Error('no key at 8');
    await host.execute('DELETE FROM leads WHERE id = $1', [anchor.id]);
    const whole = (await listLeads({})).map((lead) => lead.id);
    const after = await readLeadsFrom({}, anchor, PAGE);
    expect(after.map((lead) => lead.id)).toEqual(whole.slice(8, 12));
  });

  it('a lead created or deleted while scrolled to the middle shows in the next read', async () => {
    const before = await countLeads({});
    const count = await readLeadChangeCount();
    await seed([
      { id: 'd055', due: '2025-02-02T12:00:00.000Z', updated: '2025-01-02T00:00:00.000Z' },
    ]);
    await host.execute("DELETE FROM leads WHERE id = 'n3'");
    expect(await readLeadChangeCount()).toBe(count + 2);
    expect(await countLeads({})).toBe(before);
    const ids = await pagedIds();
    expect(ids).toContain('d055');
    expect(ids).not.toContain('n3');
    expect(ids).toEqual((await listLeads({})).map((lead) => lead.id));
  });

  it('hides consumer leads that a business lead names as its contact', async () => {
    await seed([
      { id: 'b1', profile: 'b2b', contact: ' n0 ', status: 'won' },
      { id: 'b2', profile: 'b2b', contact: 'b1' },
      { id: 'b3', profile: 'b2b', contact: '   ' },
    ]);
    const options = { hideContactPersons: true };
    const visible = (await listLeads({ status: 'open' }, options)).map((lead) => lead.id);
    // n0 is hidden although its business lead is filtered out; b1 stays (business leads
    // are always listed).
    expect(visible).not.toContain('n0');
    expect(visible).toContain('b2');
    const all = (await listLeads({}, options)).map((lead) => lead.id);
    expect(all).toContain('b1');
    expect(all).toHaveLength(20);
    expect(await countLeads({}, options)).toBe(20);
    expect(await countLeads({ status: 'open' }, options)).toBe(visible.length);
    expect(await pagedIds({}, options)).toEqual(all);
    await host.execute("DELETE FROM leads WHERE id = 'b1'");
    expect((await listLeads({}, options)).map((lead) => lead.id)).toContain('n0');
  });
});

describe('a search that most leads match', () => {
  const SIZE = BROAD_SEARCH_MATCHES + 400;
  const hide: LeadQueryOptions = { hideContactPersons: true };

  beforeAll(async () => {
    await host.execute('DELETE FROM leads');
    // Every third lead a business naming the next lead as its contact; half have a follow-up.
    await host.execute(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${SIZE})
       INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility,
         lead_profile, primary_contact_id, next_followup_due_at, created_at, updated_at)
       SELECT printf('w%05d', i), 'First' || i, 'Last', 'lead' || i || '@example.com', NULL,
         CASE i % 3 WHEN 0 THEN 'open' WHEN 1 THEN 'won' ELSE 'lost' END, 'private',
         CASE WHEN i % 3 = 0 THEN 'b2b' ELSE 'b2c' END,
         CASE WHEN i % 3 = 0 THEN printf(' w%05d', i + 1) END,
         CASE WHEN i % 2 = 0 THEN printf('2025-02-%02dT12:00:00.000Z', 1 + i % 5) END,
         '2025-01-01T00:00:00.000Z', printf('2025-01-01T00:00:%02d.000Z', i % 7)
       FROM n`,
    );
  });

  // Each filter: counted and paged through its chosen form, as the whole list reads it.
  const cases: [string, LeadListFilter, boolean][] = [
    ['broad term, nothing else set', { search: 'EXAMPLE.com' }, true],
    ['broad term with a status', { search: 'example', status: 'open' }, true],
    ['rarer term', { search: 'lead7' }, false],
    ['two characters (scan)', { search: 'd1' }, false],
    ['no term', {}, false],
  ];

  it.each(cases)('%s', async (_case, filter, broad) => {
    const whole = (await listLeads(filter, hide)).map((lead) => lead.id);
    expect(await countLeads(filter, hide)).toBe(whole.length);
    const form = await searchFormFor(filter, hide);
    expect(form.search === 'common').toBe(broad);
    expect(await countLeads(filter, form)).toBe(whole.length);
    // Counted in the index alone as it would be with very many matches.
    const inIndex = leadCountSql(filter, form, 50);
    const [counted] = await host.select<{ list_total: number }>(inIndex.sql, inIndex.values);
    expect(counted.list_total).toBe(whole.length);
    const first = await readKeyedLeadsFrom(filter, null, 101, form);
    expect(first.map((row) => row.lead.id)).toEqual(whole.slice(0, 101));
    const middle = Math.floor(whole.length / 2);
    expect((await readLeadKeyAt(filter, middle, whole.length, form))?.id).toBe(whole[middle]);
    const last = await readKeyedLeadsBefore(filter, null, 50, form);
    expect(last.map((row) => row.lead.id)).toEqual(whole.slice(-50));
  });
});
