import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  HOST_CONTRACT_VERSION,
  createPluginHost,
  validatePlugin,
  type Contributed,
  type PluginHooks,
  type PluginLeadContext,
  type PluginSaveContext,
  type PluginToolbarAction,
} from './pluginHost';
import { builtinPlugins, pluginHost, referencePlugin } from './index';

const APPROVED = ['reference-plugin', 'alpha', 'beta', 'gamma'];

const leadContext: PluginLeadContext = {
  tenantId: 'tenant-1',
  lead: { id: 'lead-42', leadProfile: 'b2b', status: 'open' },
};
const saveContext: PluginSaveContext = { ...leadContext, mode: 'edit' };

function plugin(
  id: unknown,
  hooks: Record<string, unknown> = {},
  manifest: Record<string, unknown> = {},
): Record<string, unknown> {
  return {
    manifest: {
      id,
      version: '1.0.0',
      kernelRange: '^0.1.0',
      permissions: ['leads.read', 'leads.write'],
      ...manifest,
    },
    hooks,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('validation rules', () => {
  const withManifest = (changes: Record<string, unknown>) => plugin('alpha', {}, changes);
  const cases: [string, unknown, string | null][] = [
    ['valid plugin', withManifest({}), null],
    ['1: plugin is null', null, 'invalid_plugin_shape'],
    ['1: plugin is a list', [plugin('alpha')], 'invalid_plugin_shape'],
    ['2: manifest missing', { hooks: {} }, 'invalid_manifest_shape'],
    ['2: manifest is a text', { manifest: 'alpha', hooks: {} }, 'invalid_manifest_shape'],
    ['3: id not a text', withManifest({ id: 42 }), 'invalid_manifest_id'],
    ['4: version not a text', withManifest({ version: 1 }), 'invalid_manifest_version'],
    ['5: kernelRange not a text', withManifest({ kernelRange: null }), 'invalid_kernel_range'],
    [
      '6: permissions not a list',
      withManifest({ permissions: 'leads.read' }),
      'invalid_permissions_shape',
    ],
    [
      '7: a permission not a text',
      withManifest({ permissions: ['leads.read', 7] }),
      'invalid_permissions_shape',
    ],
    ['8: blank id', withManifest({ id: '   ' }), 'invalid_manifest_id'],
    ['8: upper case id', withManifest({ id: ' Reference-Plugin ' }), 'invalid_manifest_id'],
    ['8: doubled separator', withManifest({ id: 'alpha--one' }), 'invalid_manifest_id'],
    ['8: trailing separator', withManifest({ id: 'alpha_' }), 'invalid_manifest_id'],
    ['9: id not approved', withManifest({ id: 'delta' }), 'plugin_not_approved'],
    ['9: trimmed id is approved', withManifest({ id: '  alpha  ' }), null],
    ['10: two-part version', withManifest({ version: '1.0' }), 'invalid_manifest_version'],
    ['10: leading zero', withManifest({ version: '01.0.0' }), 'invalid_manifest_version'],
    [
      '10: numeric part too large',
      withManifest({ version: '9007199254740992.0.0' }),
      'invalid_manifest_version',
    ],
    [
      '10: longer than 256 characters',
      withManifest({ version: `1.0.0-${'a'.repeat(260)}` }),
      'invalid_manifest_version',
    ],
    ['10: blanks and a leading v', withManifest({ version: ' v2.3.4-rc.1+build.5 ' }), null],
    ['11: range syntax', withManifest({ kernelRange: 'not a range' }), 'invalid_kernel_range'],
    ['13: caret 0.2', withManifest({ kernelRange: '^0.2.0' }), 'incompatible_kernel_version'],
    ['13: above', withManifest({ kernelRange: '>0.1.0' }), 'incompatible_kernel_version'],
    ['13: exact other', withManifest({ kernelRange: '0.1.1' }), 'incompatible_kernel_version'],
    ['13: wildcard', withManifest({ kernelRange: '0.1.x' }), null],
    ['13: tilde', withManifest({ kernelRange: '~0.1.0' }), null],
    ['13: hyphen', withManifest({ kernelRange: '0.0.1 - 0.5.0' }), null],
    ['13: alternatives', withManifest({ kernelRange: '>=1.0.0 || ^0.1.0' }), null],
    ['13: star', withManifest({ kernelRange: '*' }), null],
    [
      '14: unknown permission',
      withManifest({ permissions: ['leads.read', 'admin'] }),
      'unknown_manifest_permission',
    ],
    [
      '15: toolbarActions with only leads.read',
      plugin('alpha', { toolbarActions: () => [] }, { permissions: ['leads.read'] }),
      'missing_required_permission',
    ],
    [
      '15: postSave with only leads.read',
      plugin('alpha', { postSave: () => {} }, { permissions: ['leads.read'] }),
      'missing_required_permission',
    ],
    [
      '15: menuEntries with only leads.write',
      plugin('alpha', { menuEntries: () => [] }, { permissions: ['leads.write'] }),
      'missing_required_permission',
    ],
    [
      '15: extra permissions are fine',
      plugin('alpha', { menuEntries: () => [] }, { permissions: ['network', 'leads.read'] }),
      null,
    ],
    // Order: the first failing rule wins.
    [
      'order: approval before version',
      withManifest({ id: 'delta', version: 'x' }),
      'plugin_not_approved',
    ],
    [
      'order: version before permissions',
      withManifest({ version: 'x', permissions: ['root'] }),
      'invalid_manifest_version',
    ],
    [
      'order: permission shape before id pattern',
      withManifest({ id: 'BAD', permissions: [1] }),
      'invalid_permissions_shape',
    ],
  ];

  it.each(cases)('%s', (_name, candidate, reason) => {
    expect(validatePlugin(candidate, APPROVED)).toBe(reason);
  });

  it.each([
    ['12: invalid contract version', 'zero', '^0.1.0', 'invalid_kernel_contract_version'],
    [
      '13: pre-release outside a plain caret range',
      '0.2.0-beta.1',
      '^0.1.0',
      'incompatible_kernel_version',
    ],
    [
      '13: pre-release outside a wider range',
      '0.2.0-beta.1',
      '>=0.1.0',
      'incompatible_kernel_version',
    ],
    [
      '13: pre-release through a comparator on the same tuple',
      '0.2.0-beta.1',
      '>=0.2.0-alpha',
      null,
    ],
    ['13: host 0.1.5 within caret', '0.1.5', '^0.1.0', null],
  ])('%s', (_name, contract, range, reason) => {
    expect(validatePlugin(plugin('alpha', {}, { kernelRange: range }), APPROVED, contract)).toBe(
      reason,
    );
  });
});

describe('host creation', () => {
  it('admits exactly the built-in reference plugin', () => {
    expect(builtinPlugins).toEqual([referencePlugin]);
    expect(pluginHost.loadedPluginIds).toEqual(['reference-plugin']);
    expect(pluginHost.issues).toEqual([]);
    expect(pluginHost.getMenuEntries()).toEqual([
      {
        id: 'reference-plugin.help',
        title: 'Reference plugin',
        route: '/help',
        pluginId: 'reference-plugin',
      },
    ]);
    expect(HOST_CONTRACT_VERSION).toBe('0.1.0');
  });

  it('uses the built-in allow-list when none is given', () => {
    const host = createPluginHost([plugin('alpha'), referencePlugin]);
    expect(host.loadedPluginIds).toEqual(['reference-plugin']);
    expect(host.issues).toEqual([{ pluginId: 'alpha', reason: 'plugin_not_approved' }]);
  });

  it('reports issues under trimmed ids or the position, and admits the rest in order', () => {
    const host = createPluginHost(
      [
        plugin('alpha', {}, { version: 'bad' }),
        plugin(' gamma '),
        { hooks: {} },
        plugin('  alpha'),
        plugin('   '),
        'not a plugin',
        plugin('beta', { menuEntries: () => [] }, { permissions: ['network', 'leads.read'] }),
      ],
      { approvedPluginIds: APPROVED },
    );
    expect(host.loadedPluginIds).toEqual(['gamma', 'beta']);
    expect(host.issues).toEqual([
      { pluginId: 'alpha', reason: 'invalid_manifest_version' },
      { pluginId: 'unknown-plugin-3', reason: 'invalid_manifest_shape' },
      { pluginId: 'alpha', reason: 'duplicate_manifest_id' },
      { pluginId: 'unknown-plugin-5', reason: 'invalid_manifest_id' },
      { pluginId: 'unknown-plugin-6', reason: 'invalid_plugin_shape' },
    ]);
  });

  it('records an unexpected failure while checking as validation_error', () => {
    const exploding = {
      manifest: {
        get id(): string {
          throw new Error('manifest exploded');
        },
      },
    };
    const host = createPluginHost([exploding, plugin('alpha')], { approvedPluginIds: APPROVED });
    expect(host.loadedPluginIds).toEqual(['alpha']);
    expect(host.issues).toEqual([
      { pluginId: 'unknown-plugin-1', reason: 'validation_error:manifest exploded' },
    ]);
  });

  it('refuses to start in strict mode when any plugin has an issue', () => {
    expect(() =>
      createPluginHost([plugin('alpha'), plugin('beta', {}, { kernelRange: '^0.2.0' })], {
        approvedPluginIds: APPROVED,
        strict: true,
      }),
    ).toThrow(new Error('desktop_plugin_host_validation_failed:beta:incompatible_kernel_version'));
    expect(
      createPluginHost([plugin('alpha')], { approvedPluginIds: APPROVED, strict: true })
        .loadedPluginIds,
    ).toEqual(['alpha']);
  });
});

describe('reference plugin contributions', () => {
  it('gives its tab, action and a quiet post-save', async () => {
    expect(pluginHost.getLeadDetailTabs(leadContext)).toEqual([
      {
        id: 'reference-plugin.detail',
        title: 'Reference',
        body: 'Reference plugin is active for lead lead-42.',
        pluginId: 'reference-plugin',
      },
    ]);
    const actions = pluginHost.getToolbarActions(leadContext);
    expect(actions.map(({ id, title, pluginId }) => ({ id, title, pluginId }))).toEqual([
      { id: 'reference-plugin.action', title: 'Reference action', pluginId: 'reference-plugin' },
    ]);
    await expect(pluginHost.runToolbarAction(actions[0], leadContext)).resolves.toEqual({
      ok: true,
    });
    await expect(pluginHost.runPostSaveHooks(saveContext)).resolves.toBeUndefined();
    expect(pluginHost.issues).toEqual([]);
  });
});

describe('hook isolation', () => {
  function hostOf(...plugins: Record<string, unknown>[]) {
    return createPluginHost(plugins, { approvedPluginIds: APPROVED });
  }

  it('collects tagged copies and isolates throwing and non-list hooks', () => {
    const given = { id: 'g1', title: 'G', body: 'g', pluginId: 'spoofed' };
    const host = hostOf(
      plugin('alpha', {
        leadDetailTabs: () => {
          throw new Error('tab exploded');
        },
      }),
      plugin('beta', { leadDetailTabs: () => 'not a list' }),
      plugin('gamma', { leadDetailTabs: () => [given, { id: 'g2', title: 'H', body: 'h' }] }),
      plugin('reference-plugin', { leadDetailTabs: () => undefined }),
    );
    const tabs = host.getLeadDetailTabs(leadContext);
    expect(tabs).toEqual([
      { id: 'g1', title: 'G', body: 'g', pluginId: 'gamma' },
      { id: 'g2', title: 'H', body: 'h', pluginId: 'gamma' },
    ]);
    expect(tabs[0]).not.toBe(given);
    expect(given.pluginId).toBe('spoofed');
    expect(host.issues).toEqual([
      { pluginId: 'alpha', reason: 'hook_error:tab exploded' },
      { pluginId: 'beta', reason: 'hook_error:leadDetailTabs did not return a list' },
    ]);
    // A new list each time, and issues keep growing.
    expect(host.getLeadDetailTabs(leadContext)).not.toBe(tabs);
    expect(host.issues).toHaveLength(4);
  });

  it('treats a promise as a non-list and a thrown non-error by its text', async () => {
    const host = hostOf(
      plugin('alpha', { menuEntries: () => Promise.reject(new Error('late')) }),
      plugin('beta', {
        menuEntries: () => {
          throw 'plain text';
        },
      }),
      plugin('gamma', { menuEntries: () => [{ id: 'm', title: 'M', route: '/' }] }),
    );
    expect(host.getMenuEntries().map((e) => `${e.pluginId}:${e.id}`)).toEqual(['gamma:m']);
    expect(host.issues.map((i) => i.reason)).toEqual([
      'hook_error:menuEntries did not return a list',
      'hook_error:plain text',
    ]);
    // The rejected promise does not surface as an unhandled rejection.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it('drops items that are not records and records it', () => {
    const host = hostOf(
      plugin('alpha', { menuEntries: () => [null, { id: 'ok', title: 'Ok', route: '/' }, 'x'] }),
    );
    expect(host.getMenuEntries()).toEqual([
      { id: 'ok', title: 'Ok', route: '/', pluginId: 'alpha' },
    ]);
    expect(host.issues).toEqual([
      {
        pluginId: 'alpha',
        reason: 'hook_error:menuEntries returned 2 item(s) that are not records',
      },
    ]);
  });

  it('gives each plugin its own copy of the context', () => {
    const seen: string[] = [];
    const host = hostOf(
      plugin('alpha', {
        leadDetailTabs: (context: PluginLeadContext) => {
          context.lead.status = 'won';
          return [];
        },
      }),
      plugin('beta', {
        leadDetailTabs: (context: PluginLeadContext) => {
          seen.push(context.lead.status);
          return [];
        },
      }),
    );
    const context = structuredClone(leadContext);
    host.getLeadDetailTabs(context);
    expect(seen).toEqual(['open']);
    expect(context.lead.status).toBe('open');
  });
});

describe('runToolbarAction', () => {
  function actionOf(run: PluginToolbarAction['run']): Contributed<PluginToolbarAction> {
    return { id: 'act', title: 'Act', run, pluginId: 'alpha' };
  }
  const host = () => createPluginHost([], { approvedPluginIds: APPROVED });

  it.each([
    [
      'throws an error',
      () => {
        throw new Error('boom');
      },
      'boom',
    ],
    ['rejects', () => Promise.reject(new Error('async boom')), 'async boom'],
    [
      'throws a text',
      () => {
        throw 'bare';
      },
      'bare',
    ],
  ])('reports an action that %s', async (_name, run, message) => {
    const h = host();
    await expect(h.runToolbarAction(actionOf(run), leadContext)).resolves.toEqual({
      ok: false,
      error: message,
    });
    expect(h.issues).toEqual([{ pluginId: 'alpha', reason: `toolbar_action_error:${message}` }]);
  });

  it('awaits a successful action with the lead context', async () => {
    const h = host();
    const run = vi.fn(async () => {});
    await expect(h.runToolbarAction(actionOf(run), leadContext)).resolves.toEqual({ ok: true });
    expect(run).toHaveBeenCalledWith(leadContext);
    expect(h.issues).toEqual([]);
  });

  it('waits for a slow action and reports its late success', async () => {
    vi.useFakeTimers();
    const h = host();
    let finished = false;
    const pending = h.runToolbarAction(
      actionOf(
        () =>
          new Promise<void>((resolve) =>
            setTimeout(() => {
              finished = true;
              resolve();
            }, 6000),
          ),
      ),
      leadContext,
    );
    let outcome: unknown = 'pending';
    void pending.then((value) => (outcome = value));
    await vi.advanceTimersByTimeAsync(5999);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toBe(true);
    expect(outcome).toEqual({ ok: true });
    expect(h.issues).toEqual([]);
  });

  it('reports a slow action that fails late with its own message', async () => {
    vi.useFakeTimers();
    const h = host();
    const pending = h.runToolbarAction(
      actionOf(
        () => new Promise<void>((_, reject) => setTimeout(() => reject(new Error('late')), 60000)),
      ),
      leadContext,
    );
    await vi.advanceTimersByTimeAsync(60000);
    await expect(pending).resolves.toEqual({ ok: false, error: 'late' });
    expect(h.issues).toEqual([{ pluginId: 'alpha', reason: 'toolbar_action_error:late' }]);
  });
});

describe('runPostSaveHooks', () => {
  it('runs the hooks one after the other and isolates failures', async () => {
    const log: string[] = [];
    let releaseAlpha!: () => void;
    const hooks = (name: string, body: PluginHooks['postSave']) => plugin(name, { postSave: body });
    const host = createPluginHost(
      [
        hooks('alpha', () => {
          log.push('alpha:start');
          return new Promise<void>((resolve) => {
            releaseAlpha = () => {
              log.push('alpha:end');
              resolve();
            };
          });
        }),
        hooks('beta', () => {
          log.push('beta');
          throw new Error('save hook failed');
        }),
        plugin('gamma'),
        hooks('reference-plugin', (context) => {
          log.push(`reference:${context.mode}`);
        }),
      ],
      { approvedPluginIds: APPROVED },
    );
    const done = host.runPostSaveHooks(saveContext);
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(['alpha:start']);
    releaseAlpha();
    await expect(done).resolves.toBeUndefined();
    expect(log).toEqual(['alpha:start', 'alpha:end', 'beta', 'reference:edit']);
    expect(host.issues).toEqual([
      { pluginId: 'beta', reason: 'post_save_hook_error:save hook failed' },
    ]);
  });

  it('starts the next hook only after a slow one has ended', async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const slow = (name: string, ms: number) => () =>
      new Promise<void>((resolve) => {
        log.push(`${name}:start`);
        setTimeout(() => {
          log.push(`${name}:end`);
          resolve();
        }, ms);
      });
    const host = createPluginHost(
      [
        plugin('alpha', { postSave: slow('alpha', 6000) }),
        plugin('beta', { postSave: slow('beta', 10) }),
      ],
      { approvedPluginIds: APPROVED },
    );
    const done = host.runPostSaveHooks(saveContext);
    await vi.advanceTimersByTimeAsync(5999);
    expect(log).toEqual(['alpha:start']);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['alpha:start', 'alpha:end', 'beta:start']);
    await vi.advanceTimersByTimeAsync(10);
    await expect(done).resolves.toBeUndefined();
    expect(log).toEqual(['alpha:start', 'alpha:end', 'beta:start', 'beta:end']);
    expect(host.issues).toEqual([]);
  });
});
