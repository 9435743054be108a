// Development builds only: fills an empty database with sample leads, their history and
// follow-ups, so every view has something to show. Release builds never load this module.
import { getLocalDb } from '@/core/db';

const FIRST = [
  'Ann',
  'Ola',
  'Kari',
  'Lars',
  'Ingrid',
  'Jonas',
  'Sofie',
  'Emil',
  'Nora',
  'Henrik',
  'Maja',
  'Filip',
];
const LAST = [
  'Lee',
  'Nordmann',
  'Berg',
  'Hansen',
  'Johansen',
  'Dahl',
  'Lund',
  'Moen',
  'Strand',
  'Bakke',
];
const COMPANIES = [
  'Fjord Logistics AS',
  'Nordlys Energi',
  'Bergen Bakeri',
  'Polar Tech',
  'Vik Design',
];
const STATUSES = ['open', 'qualified', 'won', 'lost', 'open', 'qualified', 'archived'];
const SOURCES = ['website', 'referral', 'fair', 'cold_call', 'newsletter'];

const iso = (date: Date) => date.toISOString();
const daysFromNow = (days: number, hour = 12) => {
  const date = new Date();
  date.setDate(date.getDate() + days);
  date.setHours(hour, 0, 0, 0);
  return date;
};

export async function seedDevelopmentData(count = 36): Promise<void> {
  const db = await getLocalDb();
  if (!db) return;
  const [{ n }] = (await db.select('SELECT count(*) AS n FROM leads', [])) as Array<{ n: number }>;
  if (n > 0) return;
  for (let i = 0; i < count; i += 1) {
    const id = crypto.randomUUID();
    const business = i % 3 === 0;
    const created = daysFromNow(-((i * 7) % 120) - 1, 9 + (i % 8));
    const followup = i % 4 === 0 ? null : daysFromNow((i % 11) - 4, 10 + (i % 6));
    const first = FIRST[i % FIRST.length];
    const last = LAST[(i * 3) % LAST.length];
    const status = STATUSES[i % STATUSES.length];
    const consent = business || i % 5 !== 0 ? iso(created) : null;
    await db.execute(
      `INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at,
         updated_at, lead_profile, company_id, lead_source, next_followup_due_at,
         expected_value_amount_minor, expected_value_currency, gdpr_consent_at, company_display_name)
       VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)`,
      [
        id,
        first,
        last,
        `${first}.${last}@example.com`.toLowerCase(),
        `+47 4${String(1000000 + i * 7919).slice(0, 7)}`,
        consent === null ? 'blocked' : status,
        i % 2 === 0 ? 'private' : 'team',
        iso(created),
        iso(daysFromNow(-(i % 9))),
        business ? 'b2b' : 'b2c',
        business ? crypto.randomUUID() : null,
        SOURCES[i % SOURCES.length],
        followup ? iso(followup) : null,
        (5 + ((i * 37) % 95)) * 100000,
        'NOK',
        consent,
        business ? COMPANIES[i % COMPANIES.length] : null,
      ],
    );
    await db.execute(
      `INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at)
       VALUES ($1, $2, NULL, 'lead_created', $3, $4, $4)`,
      [crypto.randomUUID(), id, `${first} ${last}`, iso(created)],
    );
    if (followup) {
      await db.execute(
        `INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6, $6)`,
        [
          crypto.randomUUID(),
          id,
          i % 2 === 0 ? 'phone' : 'email',
          iso(followup),
          'Check in on the offer',
          iso(created),
        ],
      );
    }
  }
}
