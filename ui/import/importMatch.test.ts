// Stored leads found by index a batch at a time, against the real SQL plugin: the keys SQL
// computes agree with the page's, the lookups use the indexes, and planning with them finds
// exactly the leads that matching against every stored lead found.
import { describe, expect, it } from 'vitest';
import { insertLocalLead, listLocalLeads } from '@/leads/leadRepository';
import type { LeadInput } from '@/leads/leadModel';
import { useQuorvelHost } from '@/testing/quorvelHost';
import type { ColumnMapping } from './importFields';
import {
  IRREGULAR_SQL,
  STORED_MATCH_SQL,
  StoredLeadMatcher,
  companyKey,
  companyKeySql,
  emailKey,
  emailKeySql,
  keysOfRows,
  phoneDigitsOf,
  phoneKey,
  phoneKeySql,
} from './importMatch';
import { ImportPlanner, LeadMatchIndex, defaultImportOptions, type PlannedRow } from './importPlan';

const host = useQuorvelHost({ freshPerTest: true });

type Kind = 'email' | 'phone' | 'company';
const KEYS: Record<Kind, { sql: string; page: (text: string) => string | null }> = {
  email: { sql: emailKeySql('$1'), page: emailKey },
  phone: { sql: phoneKeySql('$1'), page: phoneKey },
  company: { sql: companyKeySql('$1'), page: companyKey },
};

describe('match keys in SQL', () => {
  // irregular: SQL leaves the value to the page (key ''), so the lookup reads it apart.
  it.each<[Kind, string, 'indexed' | 'irregular']>([
    ['email', 'Ann@Example.COM', 'indexed'],
    ['email', '  ann@example.com ', 'indexed'],
    ['email', 'ÅSE@example.no', 'irregular'],
    ['email', '\tann@example.com', 'irregular'],
    ['phone', '+47 555 01 234', 'indexed'],
    ['phone', '0047 (555) 01-234', 'indexed'],
    ['phone', ' 555.01/234 ', 'indexed'],
    ['phone', '00 47', 'indexed'],
    ['phone', '+47\u00a0555 01 234', 'irregular'],
    ['phone', 'tel. 555 01 234', 'irregular'],
    ['company', '  ACME Handel AS ', 'indexed'],
    ['company', 'BJØRN ÖST ÆØÅ', 'indexed'],
    ['company', 'Straße GmbH', 'indexed'],
    ['company', 'İstanbul Ltd', 'irregular'],
    ['company', 'ŒUVRE', 'irregular'],
    ['company', '北京公司', 'irregular'],
  ])('%s %j is %s', async (kind, text, expected) => {
    const [{ k }] = await host.select<{ k: string | null }>(`SELECT ${KEYS[kind].sql} AS k`, [
      text,
    ]);
    const page = KEYS[kind].page(text);
    if (expected === 'irregular') {
      expect(k).toBe('');
      return;
    }
    if (page === null) expect(k === null || k.replace(/\d/g, '') === '').toBe(true);
    else if (kind === 'phone') expect(phoneDigitsOf(page)).toContain(k);
    else expect(k).toBe(page);
  });

  it('the lookups use the key indexes', async () => {
    const plan = async (sql: string) =>
      (await host.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, ['[]', '[]', '[]', '[]']))
        .map((row) => row.detail)
        .join('\n');
    const lookup = await plan(STORED_MATCH_SQL);
    for (const index of ['idx_leads_email_key', 'idx_leads_phone_key', 'idx_leads_company_key'])
      expect(lookup).toContain(index);
    expect(lookup).not.toMatch(/SCAN leads\b(?! USING)/);
    const irregular = await plan(IRREGULAR_SQL);
    expect(irregular).not.toMatch(/SCAN leads\b(?! USING)/);
  });
});

describe('StoredLeadMatcher', () => {
  const person = (extra: Partial<LeadInput>): LeadInput => ({
    firstName: 'Stored',
    lastName: 'Lead',
    email: null,
    phone: null,
    status: 'open',
    visibility: 'private',
    leadProfile: 'b2c',
    gdprConsentAt: '2025-01-02T10:00:00.000Z',
    ...extra,
  });

  it('plans a file batch by batch exactly as against every stored lead', async () => {
    const stored: Partial<LeadInput>[] = [
      { email: 'ann@example.com' },
      { email: 'ANN@example.com', firstName: 'Second' }, // the same key: the first in the list wins
      { email: '\tIrr@Example.com' }, // keyed by the page, not by SQL
      { email: 'amb@example.com' },
      { phone: '+47 333 44 555' },
      { phone: '+47 555 01 234' },
      { phone: 'tel. 555 01 999' },
      { phone: '0047 222 33 444' },
      { email: 'both@example.com', phone: '+46 777 88 999' },
      { leadProfile: 'b2b', companyId: 'c-acme', companyDisplayName: 'ACME AS' },
      { leadProfile: 'b2b', companyId: 'c-bjorn', companyDisplayName: 'BJØRN Handel' },
      { leadProfile: 'b2b', companyId: 'c-istanbul', companyDisplayName: 'İstanbul Ltd' },
      { leadProfile: 'b2b', companyId: 'c-person', companyDisplayName: 'Kari Nord' },
    ];
    for (const extra of stored) await insertLocalLead(person(extra));

    const mapping: ColumnMapping = ['firstName', 'lastName', 'email', 'phone', 'companyName'];
    const rows = [
      ['Ann', 'Lee', 'Ann@Example.com', '', ''],
      ['Ivo', 'Berg', 'irr@example.com', '', ''],
      ['Per', 'Lie', '', '0047 555 01 234', ''],
      ['Tor', 'Dal', '', '5550 1999', ''],
      ['Tor', 'Dal', '', '+4755501999', ''],
      ['Eva', 'Holm', '', '+47 222 33 444', ''],
      ['Bo', 'Ek', 'both@example.com', '0046 777 88 999', ''],
      ['Two', 'Matches', 'amb@example.com', '0047 333 44 555', ''],
      ['Ann', 'Again', 'ANN@example.com', '', ''],
      ['New', 'Person', 'new@example.com', '+47 999 99 999', ''],
    ];
    const business = [
      ['Ola', 'Nord', '', '', 'acme as'],
      ['Ola', 'Sør', '', '', 'Bjørn handel'],
      ['Ali', 'Can', '', '', '\u0130STANBUL LTD'],
      ['Kari', 'Nord', '', '', ''],
      ['Nye', 'Firma', '', '', 'Nytt AS'],
    ];
    const options = { ...defaultImportOptions, duplicates: 'update' as const };
    const planAll = async (
      table: string[][],
      profile: 'b2c' | 'b2b',
      batch: number,
    ): Promise<{ every: PlannedRow[]; batched: PlannedRow[] }> => {
      const ids = () => {
        let n = 0;
        return () => `new-${++n}`;
      };
      const now = '2025-06-01T08:00:00.000Z';
      const everyLead = new ImportPlanner(
        mapping,
        { ...options, profile },
        new LeadMatchIndex(await listLocalLeads({})),
        now,
        ids(),
      );
      const every = table.map((row, i) => everyLead.plan(row, i + 2));
      const matcher = new StoredLeadMatcher();
      const planner = new ImportPlanner(
        mapping,
        { ...options, profile },
        new LeadMatchIndex([]),
        now,
        ids(),
      );
      const batched: PlannedRow[] = [];
      for (let from = 0; from < table.length; from += batch) {
        const slice = table.slice(from, from + batch);
        planner.useIndex(await matcher.indexFor(keysOfRows(slice, mapping)));
        slice.forEach((row, i) => batched.push(planner.plan(row, from + i + 2)));
      }
      return { every, batched };
    };

    const people = await planAll(rows, 'b2c', 3);
    expect(people.batched).toEqual(people.every);
    expect(people.every.map((row) => row.outcome.kind)).toEqual([
      'update',
      'update',
      'update',
      'update',
      'create',
      'update',
      'update',
      'refuse',
      'skip',
      'create',
    ]);
    const companies = await planAll(business, 'b2b', 2);
    expect(companies.batched).toEqual(companies.every);
    const companyIds = companies.every.map((row) =>
      row.outcome.kind === 'create' ? row.outcome.record.companyId : row.outcome.kind,
    );
    expect(companyIds).toEqual(['c-acme', 'c-bjorn', 'c-istanbul', 'c-person', 'new-1']);
  });
});
