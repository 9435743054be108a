import { beforeEach, describe, expect, it } from 'vitest';
import { getLocalDb, type SqlDatabase } from '@/core/db';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  CREATED_SERIES_SQL,
  STATUS_COUNTS_SQL,
  TOTAL_SQL,
  buildDayKeys,
  emptyDashboardData,
  queryCreatedSeries,
  queryDashboardData,
  queryStatusCounts,
  queryTotalLeads,
} from './dashboardQueries';

// 10 March 2026, 01:00 UTC: still 9 March in New York, so local and UTC dates differ.
const NOW = new Date('2026-03-10T01:00:00.000Z');

describe('day keys', () => {
  it.each([
    { days: 3, now: '2026-03-01T00:00:00.000Z', keys: ['2026-02-27', '2026-02-28', '2026-03-01'] },
    { days: 2, now: '2024-03-01T23:59:59.999Z', keys: ['2024-02-29', '2024-03-01'] },
    { days: 2, now: '2027-01-01T00:30:00.000Z', keys: ['2026-12-31', '2027-01-01'] },
    { days: 1, now: '2026-03-10T01:00:00.000Z', keys: ['2026-03-10'] },
    { days: 0, now: '2026-03-10T01:00:00.000Z', keys: [] },
    { days: -4, now: '2026-03-10T01:00:00.000Z', keys: [] },
  ])('$days days ending $now', ({ days, now, keys }) => {
    expect(buildDayKeys(days, new Date(now))).toEqual(keys);
  });

  it('gives 30 UTC dates ending today for the empty series', () => {
    const { createdSeries, statusCounts, total, recentLeads } = emptyDashboardData(NOW);
    expect(createdSeries.dayKeys).toHaveLength(30);
    expect(createdSeries.dayKeys[0]).toBe('2026-02-09');
    expect(createdSeries.dayKeys[29]).toBe('2026-03-10');
    expect(Object.values(createdSeries.counts).flat()).toEqual(new Array(120).fill(0));
    expect(statusCounts.map((entry) => `${entry.status}:${entry.count}`)).toEqual([
      'open:0',
      'qualified:0',
      'won:0',
      'lost:0',
      'archived:0',
      'blocked:0',
    ]);
    expect([total, recentLeads]).toEqual([0, []]);
  });
});

describe('dashboard queries over quorvel-host', () => {
  const host = useQuorvelHost();
  let db: SqlDatabase;
  let serial = 0;

  async function addLead(
    status: string,
    createdAt: string,
    extra: { updatedAt?: string; firstName?: string } = {},
  ): Promise<string> {
    serial += 1;
    const id = `lead-${String(serial).padStart(3, '0')}`;
    // A status outside the known six can only come from an older or foreign writer: the
    // table's CHECK refuses it, so the fixture switches the check off for that one row.
    await host.execute(
      'PRAGMA ignore_check_constraints = ON; ' +
        'INSERT INTO leads (id, first_name, last_name, email, status, visibility, created_at, updated_at) ' +
        "VALUES ($1, $2, 'Test', NULL, $3, 'private', $4, $5); " +
        'PRAGMA ignore_check_constraints = OFF;',
      [id, extra.firstName ?? `Lead ${serial}`, status, createdAt, extra.updatedAt ?? createdAt],
    );
    return id;
  }

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
    db = (await getLocalDb())!;
    expect(db).not.toBeNull();
  });

  it('gives zeros and no leads for an empty table', async () => {
    const data = await queryDashboardData(db, NOW);
    expect(data).toEqual(emptyDashboardData(NOW));
  });

  it('counts each lead where its status and UTC creation date say', async () => {
    // 23:30 on 1 March at UTC-5 is 04:30 on 2 March in UTC.
    await addLead('open', new Date('2026-03-01T23:30:00-05:00').toISOString());
    await addLead('won', '2026-03-02T00:00:00.000Z');
    await addLead('won', '2026-03-02T23:59:59.999Z');
    await addLead('qualified', '2026-03-10T00:00:01.000Z'); // today, UTC
    await addLead('lost', '2026-02-09T00:00:00.000Z'); // first day of the window
    await addLead('lost', '2026-02-08T23:59:59.999Z'); // one day too old
    await addLead('open', '2026-03-11T00:00:00.000Z'); // tomorrow in UTC: in the future
    await addLead('archived', '2026-03-05T10:00:00.000Z');
    await addLead('blocked', '2026-03-05T10:00:00.000Z');
    await addLead('paused', '2026-03-05T10:00:00.000Z');

    const series = await queryCreatedSeries(db, 30, NOW);
    const nonZero = Object.entries(series.counts).flatMap(([status, counts]) =>
      counts.flatMap((count, index) =>
        count > 0 ? [`${series.dayKeys[index]} ${status} ${count}`] : [],
      ),
    );
    expect(nonZero.sort()).toEqual([
      '2026-02-09 lost 1',
      '2026-03-02 open 1',
      '2026-03-02 won 2',
      '2026-03-10 qualified 1',
    ]);

    expect(await queryTotalLeads(db)).toBe(10);
    expect(await queryStatusCounts(db)).toEqual([
      { status: 'open', count: 2 }, // includes the one created in the future
      { status: 'qualified', count: 1 },
      { status: 'won', count: 2 },
      { status: 'lost', count: 2 },
      { status: 'archived', count: 1 },
      { status: 'blocked', count: 1 },
    ]);
  });

  it('lists the five most recently updated of six leads, newest first', async () => {
    const updated = [
      '2026-03-03T09:00:00.000Z',
      '2026-03-09T09:00:00.000Z',
      '2026-03-01T09:00:00.000Z',
      '2026-03-07T09:00:00.000Z',
      '2026-03-05T09:00:00.000Z',
      '2026-03-08T09:00:00.000Z',
    ];
    const ids: string[] = [];
    for (const updatedAt of updated) {
      ids.push(await addLead('open', '2026-02-20T09:00:00.000Z', { updatedAt }));
    }
    const data = await queryDashboardData(db, NOW);
    expect(data.recentLeads.map((lead) => lead.id)).toEqual([
      ids[1],
      ids[5],
      ids[3],
      ids[4],
      ids[0],
    ]);
    expect(data.total).toBe(6);
  });

  it.each([
    {
      sql: STATUS_COUNTS_SQL,
      values: [],
      plan: /SCAN leads USING COVERING INDEX idx_local_leads_status_created_day/,
    },
    {
      sql: CREATED_SERIES_SQL,
      values: ['2026-02-09'],
      plan: /SEARCH leads USING (COVERING )?INDEX idx_local_leads_status_created_day \(status=\? AND <expr>>\?\)/,
    },
    { sql: TOTAL_SQL, values: [], plan: /USING COVERING INDEX/ },
  ])('reads through an index, not the table: $sql', async ({ sql, values, plan }) => {
    const rows = await host.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, values);
    const details = rows.map((row) => row.detail).join('\n');
    expect(details).toMatch(plan);
    expect(details).not.toMatch(/SCAN leads$/m);
  });

  it('asks for nothing and gives empty lists for zero days', async () => {
    await addLead('open', '2026-03-10T00:00:00.000Z');
    await expect(queryCreatedSeries(db, 0, NOW)).resolves.toEqual({
      dayKeys: [],
      counts: { open: [], qualified: [], won: [], lost: [] },
    });
  });

  it('fails as a whole when one of the reads fails', async () => {
    await host.execute('ALTER TABLE leads RENAME TO leads_away');
    try {
      await expect(queryDashboardData(db, NOW)).rejects.toThrow(/no such table/);
    } finally {
      await host.execute('ALTER TABLE leads_away RENAME TO leads');
    }
  });
});
