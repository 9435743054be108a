// The development seeding step against the real SQL plugin: it fills an empty database
// with leads the repository reads back, and never touches a database that has leads.
import { describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { listLocalLeads } from '@/leads/leadRepository';
import { seedDevelopmentData } from './devSeed';

describe('development seeding', () => {
  const host = useQuorvelHost();

  it('fills an empty database once, with history, follow-ups and the GDPR hold respected', async () => {
    await seedDevelopmentData(24);
    const count = async (table: string) =>
      (await host.select<{ n: number }>(`SELECT count(*) AS n FROM ${table}`))[0].n;
    expect(await count('leads')).toBe(24);
    expect(await count('lead_history')).toBe(24);
    expect(await count('lead_followups')).toBe(18);

    const leads = await listLocalLeads();
    expect(leads).toHaveLength(24);
    // Consumers without recorded consent are held; nobody else is.
    for (const lead of leads) {
      const held = lead.leadProfile === 'b2c' && !lead.gdprConsentAt;
      expect(lead.status === 'blocked').toBe(held);
    }
    expect(new Set(leads.map((lead) => lead.leadProfile))).toEqual(new Set(['b2b', 'b2c']));

    await seedDevelopmentData(24);
    expect(await count('leads')).toBe(24);
  });
});
