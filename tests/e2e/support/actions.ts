// What the end-to-end suites do in the running app: read and write its database through the
// app's own SQL commands, and act on the page as a user would.
import type { DesktopApp } from './desktop';

export const DB = 'sqlite:tradewisp.db';

export type Row = Record<string, unknown>;

export async function select(
  app: DesktopApp,
  query: string,
  values: unknown[] = [],
): Promise<Row[]> {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query, values });
  if (!answer.ok) throw new Error(answer.error);
  return answer.value as Row[];
}

export async function execute(
  app: DesktopApp,
  query: string,
  values: unknown[] = [],
): Promise<void> {
  const answer = await app.invoke('plugin:sql|execute', { db: DB, query, values });
  if (!answer.ok) throw new Error(answer.error);
}

/** Inserts one lead row: an open, private consumer lead unless `values` say otherwise. */
export async function insertLead(app: DesktopApp, values: Row): Promise<void> {
  const row = {
    email: null,
    phone: null,
    status: 'open',
    visibility: 'private',
    lead_profile: 'b2c',
    gdpr_consent_at: null,
    company_id: null,
    company_display_name: null,
    expected_value_amount_minor: null,
    expected_value_currency: null,
    created_at: '2025-01-01T00:00:00.000Z',
    updated_at: '2025-01-01T00:00:00.000Z',
    ...values,
  };
  const columns = Object.keys(row);
  await execute(
    app,
    `INSERT INTO leads (${columns.join(', ')}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(', ')})`,
    Object.values(row),
  );
}

export async function click(app: DesktopApp, css: string): Promise<void> {
  await app.session.click(await app.session.waitFor(css));
}

/** The trimmed text of the first element matching `css`, or null when there is none. */
export const text = (app: DesktopApp, css: string) =>
  app.session.execute<string | null>(
    'return document.querySelector(arguments[0])?.textContent.trim() ?? null',
    [css],
  );

export const texts = (app: DesktopApp, css: string) =>
  app.session.execute<string[]>(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())',
    [css],
  );

/** Sets a field's value as the user would leave it, with the input and change events. */
export async function fill(app: DesktopApp, id: string, value: string | boolean): Promise<void> {
  await app.session.waitFor(`#${id}`);
  await app.session.execute(
    `const [id, value] = arguments;
     const field = document.getElementById(id);
     if (typeof value === 'boolean') field.checked = value; else field.value = value;
     field.dispatchEvent(new Event('input', { bubbles: true }));
     field.dispatchEvent(new Event('change', { bubbles: true }));`,
    [id, value],
  );
}

export async function setTheme(app: DesktopApp, theme: 'dark' | 'light'): Promise<void> {
  await app.session.execute(
    "document.documentElement.setAttribute('data-quorvel-theme', arguments[0])",
    [theme],
  );
}
