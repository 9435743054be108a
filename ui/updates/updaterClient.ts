// The shell's updater commands as a small client: check for an update, download it with
// progress events, install it, release it, and restart the application.
import { Channel, invoke } from '@/core/bridge';

/** Progress events of a download, as the shell sends them over the channel. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined };

/** An update found by a check; the shell holds it until `close`. */
export interface UpdateHandle {
  readonly version: string;
  readonly currentVersion: string;
  readonly body: string | null;
  readonly date: string | null;
  /** Downloads and verifies the package; fails with the shell's error text. */
  download(onEvent: (event: DownloadEvent) => void): Promise<void>;
  /** Installs the downloaded package; the application ends when this works. */
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdaterClient {
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

interface UpdateRecordJson {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

class ShellUpdate implements UpdateHandle {
  readonly version: string;
  readonly currentVersion: string;
  readonly body: string | null;
  readonly date: string | null;
  private readonly rid: number;
  private bytesRid: number | null = null;

  constructor(record: UpdateRecordJson) {
    this.rid = record.rid;
    this.version = record.version;
    this.currentVersion = record.currentVersion;
    this.body = record.body ?? null;
    this.date = record.date ?? null;
  }

  async download(onEvent: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    const bytesRid = await invoke<number>('plugin:updater|download', {
      rid: this.rid,
      onEvent: channel,
    });
    if (this.bytesRid !== null) await this.release(this.bytesRid);
    this.bytesRid = bytesRid;
  }

  async install(): Promise<void> {
    if (this.bytesRid === null) throw new Error('The update has not been downloaded.');
    await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.bytesRid });
  }

  async close(): Promise<void> {
    const bytes = this.bytesRid;
    this.bytesRid = null;
    if (bytes !== null) await this.release(bytes);
    await this.release(this.rid);
  }

  private async release(rid: number): Promise<void> {
    await invoke('plugin:resources|close', { rid });
  }
}

export const shellUpdaterClient: UpdaterClient = {
  async check() {
    const record = await invoke<UpdateRecordJson | null>('plugin:updater|check', {});
    return record ? new ShellUpdate(record) : null;
  },
  async relaunch() {
    await invoke('plugin:process|restart', {});
  },
};
