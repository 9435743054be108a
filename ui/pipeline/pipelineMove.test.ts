import { beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { localDayOf, type Lead, type LeadStatus } from '@/leads/leadModel';
import { getLocalLead } from '@/leads/leadRepository';
import { suggestNextFollowup } from '@/leads/leadUiDefaults';
import { moveLead, type MoveDefaults } from './pipelineMove';

const CONSENT = '2025-01-02T10:00:00.000Z';
const OLD = '2025-01-01T00:00:00.000Z';

const defaults = (qualifiedExpectedValueMajor = 2500): MoveDefaults => ({
  suggestNextFollowup: (status) => suggestNextFollowup(status, 3, 6),
  qualifiedExpectedValueMajor,
});

describe('moving a lead on the board, over quorvel-host', () => {
  const host = useQuorvelHost();

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
  });

  /** Stores a row as it is, without the repository's rules (legacy rows may break them). */
  async function storeRow(values: Record<string, unknown>): Promise<Lead> {
    const row: Record<string, unknown> = {
      id: crypto.randomUUID(),
      first_name: 'Ann',
      last_name: 'Lee',
      status: 'open',
      visibility: 'private',
      lead_profile: 'b2c',
      created_at: OLD,
      updated_at: OLD,
      ...values,
    };
    const columns = Object.keys(row);
    await host.execute(
      `INSERT INTO leads (${columns.join(', ')}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(', ')})`,
      Object.values(row),
    );
    return (await getLocalLead(String(row.id)))!;
  }

  const historyTypes = async (id: string) =>
    (
      await host.select<{ type: string }>(
        'SELECT type FROM lead_history WHERE lead_id = $1 ORDER BY rowid',
        [id],
      )
    ).map((row) => row.type);

  // profile, consent, stored status, target, reason → stored status, history entry, refusal
  it.each<
    [
      string,
      string,
      string | null,
      LeadStatus,
      LeadStatus,
      string | undefined,
      LeadStatus,
      boolean,
      string | null,
    ]
  >([
    ['consumer with consent to won', 'b2c', CONSENT, 'open', 'won', undefined, 'won', true, null],
    [
      'consumer with consent to lost with a reason',
      'b2c',
      CONSENT,
      'qualified',
      'lost',
      'Budget',
      'lost',
      true,
      null,
    ],
    [
      'consumer with consent to lost without a reason',
      'b2c',
      CONSENT,
      'open',
      'lost',
      '  ',
      'open',
      false,
      'reason_required',
    ],
    [
      'consumer with consent back from archived',
      'b2c',
      CONSENT,
      'archived',
      'open',
      undefined,
      'open',
      true,
      null,
    ],
    [
      'consumer with consent to its own column',
      'b2c',
      CONSENT,
      'won',
      'won',
      undefined,
      'won',
      false,
      'same_status',
    ],
    [
      'consumer without consent',
      'b2c',
      null,
      'blocked',
      'won',
      undefined,
      'blocked',
      false,
      'gdpr_hold',
    ],
    [
      'consumer without consent to lost',
      'b2c',
      null,
      'blocked',
      'lost',
      'Gone',
      'blocked',
      false,
      'gdpr_hold',
    ],
    [
      'consumer with blank consent',
      'b2c',
      '  ',
      'blocked',
      'qualified',
      undefined,
      'blocked',
      false,
      'gdpr_hold',
    ],
    [
      'legacy without consent',
      'simple',
      null,
      'blocked',
      'qualified',
      undefined,
      'blocked',
      false,
      'gdpr_hold',
    ],
    [
      'legacy row without consent stored open',
      'simple',
      null,
      'open',
      'won',
      undefined,
      'blocked',
      true,
      null,
    ],
    [
      'legacy with consent',
      'simple',
      CONSENT,
      'open',
      'archived',
      undefined,
      'archived',
      true,
      null,
    ],
    [
      'business without consent',
      'b2b',
      null,
      'open',
      'qualified',
      undefined,
      'qualified',
      true,
      null,
    ],
    [
      'business dropped on blocked',
      'b2b',
      null,
      'open',
      'blocked',
      undefined,
      'open',
      false,
      'blocked_target',
    ],
    [
      'consumer with consent dropped on blocked',
      'b2c',
      CONSENT,
      'won',
      'blocked',
      undefined,
      'won',
      false,
      'blocked_target',
    ],
  ])('%s', async (_name, profile, consent, from, target, reason, stored, history, refusal) => {
    const lead = await storeRow({ lead_profile: profile, gdpr_consent_at: consent, status: from });
    const result = await moveLead(lead, target, reason, defaults());
    const after = (await getLocalLead(lead.id))!;
    expect(after.status).toBe(stored);
    expect(await historyTypes(lead.id)).toEqual(history ? ['lead_updated'] : []);
    if (refusal === null) {
      expect(result).toMatchObject({ ok: true, held: stored === 'blocked' });
    } else {
      expect(result).toEqual({ ok: false, refusal });
      expect(after.updatedAt).toBe(OLD);
    }
  });

  it('writes the reason for lost and clears it on the way out', async () => {
    const lead = await storeRow({ gdpr_consent_at: CONSENT });
    const lost = await moveLead(lead, 'lost', '  No budget ', defaults());
    expect(lost.ok && lost.lead.disqualificationReason).toBe('No budget');
    const back = await moveLead((await getLocalLead(lead.id))!, 'open', undefined, defaults());
    expect(back.ok && back.lead.disqualificationReason).toBeUndefined();
  });

  it('proposes the next follow-up as the editor does, at noon of the proposed day', async () => {
    const lead = await storeRow({ gdpr_consent_at: CONSENT });
    const won = await moveLead(lead, 'won', undefined, defaults());
    const proposed = localDayOf(suggestNextFollowup('won', 3, 6)!);
    expect(won.ok).toBe(true);
    const due = new Date((await getLocalLead(lead.id))!.nextFollowupDueAt!);
    expect(localDayOf(due.toISOString())).toBe(proposed);
    expect(due.getHours()).toBe(12);
    // Archived proposes nothing: the follow-up stays.
    const archived = await moveLead(
      (await getLocalLead(lead.id))!,
      'archived',
      undefined,
      defaults(),
    );
    expect(archived.ok && archived.lead.nextFollowupDueAt).toBe(due.toISOString());
  });

  it.each([
    ['no expected value: the default value in NOK', {}, 2500, 250_000, 'NOK'],
    [
      'a value in EUR is kept',
      { expected_value_amount_minor: 50_000, expected_value_currency: 'EUR' },
      2500,
      50_000,
      'EUR',
    ],
    ['an amount without currency gets NOK', { expected_value_amount_minor: 700 }, 2500, 700, 'NOK'],
    [
      'a currency without amount takes the default value in it',
      { expected_value_currency: 'JPY' },
      12.5,
      13,
      'JPY',
    ],
  ])('qualified: %s', async (_name, row, setting, amount, currency) => {
    const lead = await storeRow({ lead_profile: 'b2b', ...row });
    const result = await moveLead(lead, 'qualified', undefined, defaults(setting));
    expect(result.ok).toBe(true);
    const stored = (await getLocalLead(lead.id))!;
    expect([stored.expectedValueAmountMinor, stored.expectedValueCurrency]).toEqual([
      amount,
      currency,
    ]);
  });

  it('reports a failed save and leaves the lead as it was', async () => {
    const lead = await storeRow({ gdpr_consent_at: CONSENT });
    await host.execute(
      "CREATE TRIGGER refuse_move BEFORE UPDATE OF status ON leads BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
    );
    try {
      const result = await moveLead(lead, 'won', undefined, defaults());
      expect(result.ok).toBe(false);
      expect('error' in result && result.error).toContain('disk on fire');
      expect((await getLocalLead(lead.id))!.status).toBe('open');
      expect(await historyTypes(lead.id)).toEqual([]);
    } finally {
      await host.execute('DROP TRIGGER refuse_move');
    }
    const gone = await moveLead({ ...lead, id: crypto.randomUUID() }, 'won', undefined, defaults());
    expect(gone).toEqual({ ok: false, error: 'LEAD_NOT_FOUND' });
  });
});
