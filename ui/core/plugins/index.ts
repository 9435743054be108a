/**
 * The application's one plugin host, created when this module is first evaluated
 * (while the main script loads) over the built-in plugin list.
 */
import { createPluginHost, type FrontendPlugin } from './pluginHost';
import { referencePlugin } from './referencePlugin';

export * from './pluginHost';
export { referencePlugin } from './referencePlugin';

export const builtinPlugins: readonly FrontendPlugin[] = [referencePlugin];

export const pluginHost = createPluginHost(builtinPlugins);
