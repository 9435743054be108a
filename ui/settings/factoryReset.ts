// The order of a factory reset on the page's side; the shell deletes the files and credentials.
import { invoke } from '@/core/bridge';
import { errorMessage } from '@/core/errors';

export interface FactoryResetSteps {
  closeDatabase(): Promise<void>;
  clearStorage(): void;
  reload(): void;
}

export type FactoryResetOutcome = { ok: true } | { ok: false; message: string };

/**
 * Closes the database handle (so the shell can delete the file), asks the shell to delete
 * everything, clears local storage and reloads. Only the shell's failure stops it.
 */
export async function runFactoryReset(steps: FactoryResetSteps): Promise<FactoryResetOutcome> {
  try {
    await steps.closeDatabase();
  } catch {
    // The shell refuses to delete an open database and says so.
  }
  try {
    await invoke('factory_reset_local_data');
  } catch (reason) {
    return { ok: false, message: errorMessage(reason) };
  }
  try {
    steps.clearStorage();
  } catch {
    // Storage that cannot be cleared was already emptied by the shell.
  }
  steps.reload();
  return { ok: true };
}
