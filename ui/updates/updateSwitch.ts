// Whether this build runs the update flow at all: off only when the update switch is "0"
// and the build mode is one of the development modes.
const DEVELOPMENT_MODES = new Set(['development', 'dev', 'test', 'local']);

export function updatesEnabled(
  updateSwitch: string | undefined,
  mode: string | undefined,
): boolean {
  const off = (updateSwitch ?? '').trim() === '0';
  const development = DEVELOPMENT_MODES.has((mode ?? '').trim().toLowerCase());
  return !(off && development);
}

/** The values fixed when the front end was built (switch "1" unless set). */
export function buildUpdatesEnabled(): boolean {
  return updatesEnabled(import.meta.env.VITE_QUORVEL_UPDATES ?? '1', import.meta.env.MODE);
}
