// Opens an outside address: the system's default handler inside the shell, a new tab in
// browser preview (without opener or referrer).
import { invoke, isDesktopShell } from '@/core/bridge';

export async function openAddress(address: string): Promise<void> {
  const url = address.trim();
  if (url === '') return;
  if (isDesktopShell()) {
    await invoke('plugin:opener|open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
