import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { setApiBaseUrlOverride } from '@/core/config';
import { useFeatureFlagsStore } from '@/core/flags';
import { tKnown } from '@/core/i18n';
import { pluginHost, type Contributed, type PluginToolbarAction } from '@/core/plugins';
import { useAuthSessionStore } from '@/core/session';
import { requestMagicLinkCode, verifyMagicLinkCode } from '@/core/session/cloudApi';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { startDevCloud, type DevCloud } from '../../../tools/dev-cloud/devCloudTesting';
import { fetchCloudCompany } from '../cloud';
import { getLocalLead, insertLocalLead, listLocalLeads } from '../leadRepository';
import { useLocalLeadsStore } from '../localLeads';
import { useLeadEditor } from './leadEditor';

function action(run: () => Promise<void>, id = 'slow'): Contributed<PluginToolbarAction> {
  return { id, title: 'Slow action', pluginId: 'reference-plugin', run };
}

function deferred() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('lead editor over quorvel-host', () => {
  const host = useQuorvelHost();

  beforeEach(async () => {
    localStorage.clear();
    setActivePinia(createPinia());
    await host.execute('DELETE FROM leads');
  });

  afterEach(() => {
    setApiBaseUrlOverride(null);
    vi.restoreAllMocks();
  });

  async function editorWith(firstName: string, profile: 'b2b' | 'b2c' = 'b2c') {
    const lead = await insertLocalLead({
      firstName,
      lastName: 'Lee',
      email: null,
      phone: null,
      status: 'open',
      visibility: 'private',
      leadProfile: profile,
      companyId: profile === 'b2b' ? 'c-1' : null,
      gdprConsentAt: '2025-01-01T00:00:00.000Z',
    });
    const leads = useLocalLeadsStore();
    await leads.refresh();
    leads.selectLead(lead.id);
    const editor = useLeadEditor(new Map());
    await nextTick();
    return { lead, leads, editor };
  }

  it('shows a plugin action as running until it ends, however long it takes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      const { editor } = await editorWith('Ann');
      const slow = action(() => new Promise<void>((resolve) => setTimeout(resolve, 6000)));
      const running = editor.runAction(slow);
      expect(editor.runningAction.value).toBe('reference-plugin:slow');
      // A second press while it runs starts nothing.
      const run = vi.fn(async () => undefined);
      await editor.runAction(action(run, 'other'));
      expect(run).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(5999);
      expect(editor.runningAction.value).toBe('reference-plugin:slow');
      await vi.advanceTimersByTimeAsync(1);
      await running;
      expect(editor.runningAction.value).toBeNull();
      expect(editor.pluginActionError.value).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows a failed action under its lead only', async () => {
    const { editor, leads } = await editorWith('Ann');
    const failing = await editor.runAction(action(() => Promise.reject(new Error('no route'))));
    expect(failing).toBeUndefined();
    expect(editor.pluginActionError.value).toBe('no route');

    // The user moved on before the action failed: the other lead shows no error.
    editor.browse();
    const late = deferred();
    const running = editor.runAction(action(() => late.promise));
    const other = await insertLocalLead({
      firstName: 'Bo',
      lastName: 'Ek',
      email: null,
      phone: null,
      status: 'open',
      visibility: 'private',
      leadProfile: 'b2b',
    });
    await leads.refresh();
    leads.selectLead(other.id);
    editor.browse();
    late.reject(new Error('too late'));
    await running;
    expect(editor.pluginActionError.value).toBeNull();
  });

  it('runs post-save hooks after the save, one save after the other', async () => {
    const { editor } = await editorWith('Ann');
    const order: string[] = [];
    const gate = deferred();
    vi.spyOn(pluginHost, 'runPostSaveHooks').mockImplementation(async (context) => {
      order.push(`start:${context.mode}:${context.lead.status}`);
      if (order.length === 1) await gate.promise;
      order.push(`end:${context.mode}`);
    });
    editor.startEdit();
    editor.form.values.status = 'won';
    await editor.save();
    // The form is left although the hook still runs.
    expect(editor.mode.value).toBe('browse');
    editor.startEdit();
    editor.form.values.status = 'qualified';
    await editor.save();
    await Promise.resolve();
    expect(order).toEqual(['start:edit:won']);
    gate.resolve();
    await vi.waitFor(() => expect(order).toHaveLength(4));
    expect(order).toEqual(['start:edit:won', 'end:edit', 'start:edit:qualified', 'end:edit']);
  });

  it('tells the user when the cloud was not updated after a conversion to consumer', async () => {
    const { editor, lead } = await editorWith('Bo', 'b2b');
    const auth = useAuthSessionStore();
    auth.token = 'token';
    auth.tenantId = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
    auth.userId = 'user';
    useFeatureFlagsStore().setFlag('premium', true);
    // Nothing listens on port 9 of the loopback: the request cannot reach the cloud.
    setApiBaseUrlOverride('http://127.0.0.1:9');
    vi.spyOn(window, 'confirm').mockReturnValue(true);

    await editor.convert('b2c');

    expect(window.confirm).toHaveBeenCalledWith('Converting removes: companyId. Continue?');
    expect((await getLocalLead(lead.id))?.leadProfile).toBe('b2c');
    expect(editor.mode.value).toBe('edit');
    expect(editor.cloudUpdateError.value).toBe('leads.premium.errors.network_error');
    expect(tKnown(editor.cloudUpdateError.value ?? '')).toBe('Could not reach the API.');
  });

  it('changes nothing when the conversion is not confirmed', async () => {
    const { editor, lead } = await editorWith('Bo', 'b2b');
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    await editor.convert('b2c');
    expect(await getLocalLead(lead.id)).toEqual(lead);
    expect(editor.mode.value).toBe('browse');
  });

  describe('with the development cloud', () => {
    const TENANT = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
    const EMAIL = 'editor@example.com';
    let cloud: DevCloud;
    let token = '';
    let userId = '';

    beforeAll(async () => {
      cloud = await startDevCloud({ tenantId: TENANT, email: EMAIL });
      const requested = await requestMagicLinkCode(cloud.baseUrl, EMAIL, TENANT);
      if (!requested.ok) throw new Error(requested.error);
      const verified = await verifyMagicLinkCode(cloud.baseUrl, requested.code);
      if (!verified.ok) throw new Error(verified.error);
      token = verified.token;
      userId = verified.userId;
    });
    afterAll(async () => {
      await cloud?.stop();
    });

    async function newBusinessLead(sessionToken: string) {
      setApiBaseUrlOverride(cloud.baseUrl);
      useAuthSessionStore().$patch({ token: sessionToken, tenantId: TENANT, userId, email: EMAIL });
      const names = new Map<string, string>();
      const editor = useLeadEditor(names);
      editor.startCreate();
      editor.chooseProfile('b2b');
      editor.form.companyName = ' Nordlys AS ';
      const refused = await editor.save();
      return { editor, names, refused };
    }

    it('creates the company of a new business lead in the cloud', async () => {
      const { editor, names, refused } = await newBusinessLead(token);
      expect(refused).toBeNull();
      expect(editor.mode.value).toBe('browse');
      const [stored] = await listLocalLeads();
      expect(stored).toMatchObject({ leadProfile: 'b2b', companyDisplayName: 'Nordlys AS' });
      const company = await fetchCloudCompany(cloud.baseUrl, token, TENANT, stored.companyId ?? '');
      expect(company.ok && company.data.name).toBe('Nordlys AS');
      expect(names.get(stored.companyId ?? '')).toBe('Nordlys AS');
    });

    it('keeps the form and writes nothing when the cloud refuses the company', async () => {
      const { editor, refused } = await newBusinessLead('expired-token');
      expect(refused).toBe('companyName');
      expect(tKnown(editor.companyNameError.value ?? '')).toBe(
        'Session expired or invalid. Sign in again under Settings.',
      );
      expect(editor.mode.value).toBe('create');
      expect(editor.form.companyName).toBe(' Nordlys AS ');
      expect(await listLocalLeads()).toEqual([]);
    });
  });
});
