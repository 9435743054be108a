/**
 * Host for the plugins compiled into the front end.
 *
 * At creation the host admits the plugins that are on the allow-list, accept the
 * host contract version and declare the permissions their hooks need. Afterwards
 * it calls the admitted plugins' hooks for the views and turns every failure into
 * an issue, so a broken plugin cannot break a view, another plugin or the host.
 */
// Only the parts of semver that the checks use: its index sets up every other part too.
import satisfies from 'semver/functions/satisfies';
import valid from 'semver/functions/valid';
import validRange from 'semver/ranges/valid';
import { errorMessage } from '@/core/errors';

export const HOST_CONTRACT_VERSION = '0.1.0';
export const APPROVED_PLUGIN_IDS: readonly string[] = ['reference-plugin'];

export const KNOWN_PLUGIN_PERMISSIONS = [
  'leads.read',
  'leads.write',
  'network',
  'filesystem.write',
  'premium_only',
] as const;
export type PluginPermission = (typeof KNOWN_PLUGIN_PERMISSIONS)[number];

const PLUGIN_ID_PATTERN = /^[a-z0-9]+(?:[-_][a-z0-9]+)*$/;

export interface PluginManifest {
  id: string;
  version: string;
  kernelRange: string;
  permissions: readonly string[];
  /** Relative path of the plugin's entry module; descriptive only. */
  desktop?: { entry: string };
  /** Cloud API paths the plugin calls; descriptive only. */
  api?: { routes: readonly string[] };
}

export type PluginMenuContext = Record<string, never>;

export interface PluginLeadContext {
  tenantId?: string;
  lead: {
    id: string;
    leadProfile: 'b2b' | 'b2c' | 'simple';
    status: string;
  };
}

export interface PluginSaveContext extends PluginLeadContext {
  mode: 'create' | 'edit';
}

export interface PluginMenuEntry {
  id: string;
  title: string;
  route: string;
}

export interface PluginDetailTab {
  id: string;
  title: string;
  body: string;
}

export interface PluginToolbarAction {
  id: string;
  title: string;
  run: (context: PluginLeadContext) => void | Promise<void>;
}

export type HookResult<T> = readonly T[] | null | undefined;

export interface PluginHooks {
  menuEntries?: (context: PluginMenuContext) => HookResult<PluginMenuEntry>;
  leadDetailTabs?: (context: PluginLeadContext) => HookResult<PluginDetailTab>;
  toolbarActions?: (context: PluginLeadContext) => HookResult<PluginToolbarAction>;
  postSave?: (context: PluginSaveContext) => void | Promise<void>;
}

export interface FrontendPlugin {
  manifest: PluginManifest;
  hooks: PluginHooks;
}

/** A contributed item, tagged with the id of the plugin that gave it. */
export type Contributed<T> = T & { pluginId: string };

export interface PluginIssue {
  pluginId: string;
  reason: string;
}

export type ToolbarActionResult = { ok: true } | { ok: false; error: string };

export interface PluginHostOptions {
  /** Ids allowed to run; `APPROVED_PLUGIN_IDS` when not given. */
  approvedPluginIds?: readonly string[];
  /** Refuse to start when any plugin produced an issue. */
  strict?: boolean;
}

export interface PluginHost {
  /** Ids of the admitted plugins, in list order. */
  readonly loadedPluginIds: readonly string[];
  /** Every problem seen so far; the list only grows. */
  readonly issues: readonly PluginIssue[];
  getMenuEntries(context?: PluginMenuContext): Contributed<PluginMenuEntry>[];
  getLeadDetailTabs(context: PluginLeadContext): Contributed<PluginDetailTab>[];
  getToolbarActions(context: PluginLeadContext): Contributed<PluginToolbarAction>[];
  runToolbarAction(
    action: Contributed<PluginToolbarAction>,
    context: PluginLeadContext,
  ): Promise<ToolbarActionResult>;
  runPostSaveHooks(context: PluginSaveContext): Promise<void>;
}

const HOOK_PERMISSIONS: Readonly<Record<keyof PluginHooks, PluginPermission>> = {
  menuEntries: 'leads.read',
  leadDetailTabs: 'leads.read',
  toolbarActions: 'leads.write',
  postSave: 'leads.write',
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hooksOf(plugin: unknown): Record<string, unknown> {
  if (!isRecord(plugin)) return {};
  const hooks = plugin.hooks;
  return isRecord(hooks) ? hooks : {};
}

function isHookPresent(hooks: Record<string, unknown>, name: keyof PluginHooks): boolean {
  return hooks[name] !== undefined && hooks[name] !== null;
}

/**
 * Checks one plugin; returns the reason of the first rule that fails, or null when
 * it may run. Rules are checked in a fixed order.
 */
export function validatePlugin(
  plugin: unknown,
  approvedPluginIds: readonly string[],
  contractVersion: string = HOST_CONTRACT_VERSION,
): string | null {
  if (!isRecord(plugin)) return 'invalid_plugin_shape';
  const manifest = plugin.manifest;
  if (!isRecord(manifest)) return 'invalid_manifest_shape';
  const { id, version, kernelRange, permissions } = manifest;
  if (typeof id !== 'string') return 'invalid_manifest_id';
  if (typeof version !== 'string') return 'invalid_manifest_version';
  if (typeof kernelRange !== 'string') return 'invalid_kernel_range';
  if (!Array.isArray(permissions)) return 'invalid_permissions_shape';
  if (!permissions.every((p) => typeof p === 'string')) return 'invalid_permissions_shape';
  const trimmedId = id.trim();
  if (trimmedId === '' || !PLUGIN_ID_PATTERN.test(trimmedId)) return 'invalid_manifest_id';
  if (!approvedPluginIds.includes(trimmedId)) return 'plugin_not_approved';
  if (valid(version) === null) return 'invalid_manifest_version';
  if (validRange(kernelRange) === null) return 'invalid_kernel_range';
  if (valid(contractVersion) === null) return 'invalid_kernel_contract_version';
  // Default semver matching: a pre-release satisfies only a comparator with a
  // pre-release on the same major.minor.patch.
  if (!satisfies(contractVersion, kernelRange)) return 'incompatible_kernel_version';
  const known: readonly string[] = KNOWN_PLUGIN_PERMISSIONS;
  const declared = permissions as string[];
  if (!declared.every((p) => known.includes(p))) return 'unknown_manifest_permission';
  const hooks = hooksOf(plugin);
  for (const [hook, required] of Object.entries(HOOK_PERMISSIONS)) {
    if (isHookPresent(hooks, hook as keyof PluginHooks) && !declared.includes(required)) {
      return 'missing_required_permission';
    }
  }
  return null;
}

function reportId(plugin: unknown, position: number): string {
  const fallback = `unknown-plugin-${position}`;
  if (!isRecord(plugin) || !isRecord(plugin.manifest)) return fallback;
  const id = plugin.manifest.id;
  return typeof id === 'string' && id.trim() !== '' ? id.trim() : fallback;
}

/**
 * Each plugin gets its own copy of the context, so one plugin changing it cannot
 * change what the next one sees. Contexts are plain data.
 */
function contextCopy<T>(context: T): T {
  try {
    return structuredClone(context);
  } catch {
    // Reactive proxies cannot be cloned structurally; their JSON form can.
    try {
      return JSON.parse(JSON.stringify(context)) as T;
    } catch {
      return context;
    }
  }
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (
    (typeof value === 'object' || typeof value === 'function') &&
    value !== null &&
    typeof (value as { then?: unknown }).then === 'function'
  );
}

/**
 * Runs a hook and awaits its outcome however long it takes: a slow action may still
 * succeed, and the next post-save hook must not start before this one has ended.
 * A synchronous throw becomes a rejection like an asynchronous one.
 */
async function settled(call: () => unknown): Promise<void> {
  await Promise.resolve().then(call);
}

interface AdmittedPlugin {
  id: string;
  plugin: FrontendPlugin;
}

type CollectorHook = 'menuEntries' | 'leadDetailTabs' | 'toolbarActions';

export function createPluginHost(
  plugins: readonly unknown[],
  options: PluginHostOptions = {},
): PluginHost {
  const approved = options.approvedPluginIds ?? APPROVED_PLUGIN_IDS;
  const admitted: AdmittedPlugin[] = [];
  const issues: PluginIssue[] = [];
  const seen = new Set<string>();

  plugins.forEach((plugin, index) => {
    let id = `unknown-plugin-${index + 1}`;
    try {
      id = reportId(plugin, index + 1);
      if (seen.has(id)) {
        issues.push({ pluginId: id, reason: 'duplicate_manifest_id' });
        return;
      }
      seen.add(id);
      const reason = validatePlugin(plugin, approved);
      if (reason !== null) {
        issues.push({ pluginId: id, reason });
        return;
      }
      admitted.push({ id, plugin: plugin as FrontendPlugin });
    } catch (failure) {
      issues.push({ pluginId: id, reason: `validation_error:${errorMessage(failure)}` });
    }
  });

  if (options.strict && issues.length > 0) {
    const first = issues[0];
    throw new Error(`desktop_plugin_host_validation_failed:${first.pluginId}:${first.reason}`);
  }

  const loadedPluginIds = Object.freeze(admitted.map((entry) => entry.id));

  function collect<T>(hookName: CollectorHook, context: unknown): Contributed<T>[] {
    const collected: Contributed<T>[] = [];
    for (const { id, plugin } of admitted) {
      try {
        const hook = hooksOf(plugin)[hookName];
        if (hook === undefined || hook === null) continue;
        if (typeof hook !== 'function') throw new TypeError(`${hookName} is not a function`);
        const result: unknown = hook.call(plugin.hooks, contextCopy(context));
        if (result === undefined || result === null) continue;
        if (!Array.isArray(result)) {
          // A promise is not a list either; keep its late failure from going unhandled.
          if (isThenable(result)) Promise.resolve(result).catch(() => undefined);
          throw new TypeError(`${hookName} did not return a list`);
        }
        const items: Contributed<T>[] = [];
        let skipped = 0;
        for (const item of result) {
          if (isRecord(item)) items.push({ ...(item as T), pluginId: id });
          else skipped += 1;
        }
        collected.push(...items);
        // Views read members of every item; a non-record would break them.
        if (skipped > 0) {
          issues.push({
            pluginId: id,
            reason: `hook_error:${hookName} returned ${skipped} item(s) that are not records`,
          });
        }
      } catch (failure) {
        issues.push({ pluginId: id, reason: `hook_error:${errorMessage(failure)}` });
      }
    }
    return collected;
  }

  return {
    loadedPluginIds,
    issues,

    getMenuEntries(context: PluginMenuContext = {}) {
      return collect<PluginMenuEntry>('menuEntries', context);
    },

    getLeadDetailTabs(context: PluginLeadContext) {
      return collect<PluginDetailTab>('leadDetailTabs', context);
    },

    getToolbarActions(context: PluginLeadContext) {
      return collect<PluginToolbarAction>('toolbarActions', context);
    },

    async runToolbarAction(action, context) {
      try {
        await settled(() => action.run(contextCopy(context)));
        return { ok: true };
      } catch (failure) {
        const message = errorMessage(failure);
        const pluginId = isRecord(action) ? String(action.pluginId) : String(action);
        issues.push({ pluginId, reason: `toolbar_action_error:${message}` });
        return { ok: false, error: message };
      }
    },

    async runPostSaveHooks(context) {
      for (const { id, plugin } of admitted) {
        try {
          const hook = hooksOf(plugin).postSave;
          if (hook === undefined || hook === null) continue;
          if (typeof hook !== 'function') throw new TypeError('postSave is not a function');
          await settled(() => hook.call(plugin.hooks, contextCopy(context)));
        } catch (failure) {
          issues.push({ pluginId: id, reason: `post_save_hook_error:${errorMessage(failure)}` });
        }
      }
    },
  };
}
