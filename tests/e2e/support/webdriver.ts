// A small W3C WebDriver client over fetch: just what the end-to-end tests use.
import { writeFile, mkdir } from 'node:fs/promises';
import path from 'node:path';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export class WebDriverSession {
  constructor(
    private readonly baseUrl: string,
    readonly id: string,
  ) {}

  static async create(
    baseUrl: string,
    capabilities: Record<string, unknown>,
  ): Promise<WebDriverSession> {
    const value = await request<{ sessionId: string }>(baseUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    });
    return new WebDriverSession(baseUrl, value.sessionId);
  }

  private call<T>(method: string, route: string, body?: unknown): Promise<T> {
    return request<T>(this.baseUrl, method, `/session/${this.id}${route}`, body);
  }

  close(): Promise<void> {
    return this.call('DELETE', '');
  }

  navigate(url: string): Promise<void> {
    return this.call('POST', '/url', { url });
  }

  currentUrl(): Promise<string> {
    return this.call('GET', '/url');
  }

  title(): Promise<string> {
    return this.call('GET', '/title');
  }

  refresh(): Promise<void> {
    return this.call('POST', '/refresh', {});
  }

  find(css: string): Promise<ElementRef> {
    return this.call('POST', '/element', { using: 'css selector', value: css });
  }

  findAll(css: string): Promise<ElementRef[]> {
    return this.call('POST', '/elements', { using: 'css selector', value: css });
  }

  async waitFor(css: string, timeoutMs = 10000): Promise<ElementRef> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = await this.findAll(css);
      if (found.length > 0) return found[0];
      if (Date.now() > deadline) throw new Error(`no element matches ${css} after ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  click(element: ElementRef): Promise<void> {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  type(element: ElementRef, text: string): Promise<void> {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  text(element: ElementRef): Promise<string> {
    return this.call('GET', `/element/${element[ELEMENT_KEY]}/text`);
  }

  attribute(element: ElementRef, name: string): Promise<string | null> {
    return this.call('GET', `/element/${element[ELEMENT_KEY]}/attribute/${name}`);
  }

  /** Input sources for the Actions command (pointer moves, presses, pauses, keys). */
  performActions(actions: unknown[]): Promise<void> {
    return this.call('POST', '/actions', { actions });
  }

  releaseActions(): Promise<void> {
    return this.call('DELETE', '/actions');
  }

  /** Runs `script` as a function body in the page; `arguments` holds `args`. */
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /** Like `execute`, but the last argument is a callback that ends the call. */
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', '/execute/async', { script, args });
  }

  /** Waits until `script` returns a truthy value. */
  async until<T>(script: string, args: unknown[] = [], timeoutMs = 10000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute<T>(script, args);
      if (value) return value;
      if (Date.now() > deadline)
        throw new Error(`condition not met after ${timeoutMs} ms: ${script}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async screenshot(file: string): Promise<string> {
    const data = await this.call<string>('GET', '/screenshot');
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, Buffer.from(data, 'base64'));
    return file;
  }

  /** The text of the open alert, confirm or prompt dialog. */
  alertText(): Promise<string> {
    return this.call('GET', '/alert/text');
  }

  /** Answers the open dialog with "OK". */
  acceptAlert(): Promise<void> {
    return this.call('POST', '/alert/accept', {});
  }

  /** Answers the open dialog with "Cancel". */
  dismissAlert(): Promise<void> {
    return this.call('POST', '/alert/dismiss', {});
  }

  /** Waits until a dialog is open and returns its text. */
  async untilAlert(timeoutMs = 10000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await this.alertText();
      } catch (error) {
        if (!(error instanceof WebDriverError) || error.error !== 'no such alert') throw error;
      }
      if (Date.now() > deadline) throw new Error(`no dialog opened after ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  setTimeouts(timeouts: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.call('POST', '/timeouts', timeouts);
  }
}

async function request<T>(
  baseUrl: string,
  method: string,
  route: string,
  body?: unknown,
): Promise<T> {
  const response = await fetch(baseUrl + route, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = (await response.json().catch(() => ({}))) as {
    value?: T & { error?: string; message?: string };
  };
  const value = payload.value as T & { error?: string; message?: string };
  // Command answers may carry an `error` member of their own; only the status counts.
  if (!response.ok) {
    throw new WebDriverError(value?.error ?? `HTTP ${response.status}`, value?.message ?? '');
  }
  return value as T;
}
