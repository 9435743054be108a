/**
 * The built-in reference plugin: one of each contribution, to show the plugin
 * contract working end to end. Its texts are fixed English on purpose.
 */
import type { FrontendPlugin } from './pluginHost';

export const referencePlugin: FrontendPlugin = {
  manifest: {
    id: 'reference-plugin',
    version: '0.1.0',
    kernelRange: '^0.1.0',
    permissions: ['leads.read', 'leads.write'],
    desktop: { entry: 'core/plugins/referencePlugin.ts' },
    api: { routes: ['/v1/addons/reference-plugin/ping'] },
  },
  hooks: {
    menuEntries: () => [{ id: 'reference-plugin.help', title: 'Reference plugin', route: '/help' }],
    leadDetailTabs: (context) => [
      {
        id: 'reference-plugin.detail',
        title: 'Reference',
        body: `Reference plugin is active for lead ${context.lead.id}.`,
      },
    ],
    toolbarActions: () => [
      {
        id: 'reference-plugin.action',
        title: 'Reference action',
        run: () => {},
      },
    ],
    postSave: () => {},
  },
};
