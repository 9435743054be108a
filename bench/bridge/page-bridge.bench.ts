// Times the command bridge from the page of the real app, beside the transport floors we
// measured for WebKitGTK on our machines (a tiny round trip ~0.4 ms, 10 000 lead rows
// ~300 ms with any transport). Prints the ratios; asserts nothing about speed.
import { it } from 'vitest';
import { launchDesktop } from '../../tests/e2e/support/desktop';

const FLOOR_TINY_MS = 0.4;
const FLOOR_10K_ROWS_MS = 300;

const SEED_10K = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at, updated_at,
  lead_profile, company_id, primary_contact_id, lead_source, disqualification_reason, next_followup_due_at,
  expected_close_date, expected_value_amount_minor, expected_value_currency, gdpr_consent_at, company_display_name)
SELECT printf('00000000-0000-4000-8000-%012d', i), 'First' || i, 'Last' || i, 'lead' || i || '@example.com',
  '+47 4000' || i, 'open', 'team', '2026-01-01T10:00:00.000Z', '2026-02-01T10:00:00.000Z', 'b2b',
  printf('10000000-0000-4000-8000-%012d', i), NULL, 'website', NULL, '2026-03-01T11:00:00.000Z',
  '2026-06-30', i * 1000, 'NOK', '2026-01-01T10:00:00.000Z', 'Company ' || i FROM n`;

it('bridge round trips in the page', async () => {
  const app = await launchDesktop();
  try {
    await app.session.setTimeouts({ script: 600_000 });
    const seeded = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query: SEED_10K,
      values: [],
    });
    if (!seeded.ok) throw new Error(String(seeded.error));
    const result = await app.session.executeAsync<{
      tiny: number[];
      rows: number[];
      count: number;
    }>(
      `const done = arguments[0];
       const bridge = window.__QUORVEL_BRIDGE__;
       (async () => {
         const tiny = [];
         for (let round = 0; round < 5; round++) {
           const start = performance.now();
           for (let i = 0; i < 500; i++) await bridge.invoke('plugin:app|version', {});
           tiny.push((performance.now() - start) / 500);
         }
         const rows = [];
         let count = 0;
         for (let round = 0; round < 5; round++) {
           const start = performance.now();
           const answer = await bridge.invoke('plugin:sql|select', { db: 'sqlite:tradewisp.db', query: 'SELECT * FROM leads', values: [] });
           rows.push(performance.now() - start);
           count = answer.length;
         }
         done({ tiny, rows, count });
       })().catch((error) => done({ error: String(error) }));`,
    );
    const median = (values: number[]) =>
      [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const tiny = median(result.tiny);
    const rows = median(result.rows);
    console.log(
      [
        'case                       measured     floor   ratio',
        `tiny command round trip  ${tiny.toFixed(3).padStart(8)} ms ${FLOOR_TINY_MS.toFixed(3).padStart(6)} ms ${(tiny / FLOOR_TINY_MS).toFixed(2).padStart(6)}`,
        `select ${result.count} lead rows ${rows.toFixed(1).padStart(8)} ms ${FLOOR_10K_ROWS_MS.toFixed(0).padStart(6)} ms ${(rows / FLOOR_10K_ROWS_MS).toFixed(2).padStart(6)}`,
      ].join('\n'),
    );
  } finally {
    await app.close();
  }
});
