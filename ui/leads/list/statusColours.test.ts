// The status colours of the leads table (bar, pill background and text) in both themes, and
// the profile badges, as the design tokens define them.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const css = readFileSync(path.resolve(__dirname, '../../assets/styles/tokens.css'), 'utf8');
const root = document.documentElement;
let style: HTMLStyleElement;

beforeAll(() => {
  style = document.createElement('style');
  style.textContent = css;
  document.head.appendChild(style);
});

afterAll(() => {
  style.remove();
  root.removeAttribute('data-quorvel-theme');
});

const canonical = (value: string) =>
  value
    .toLowerCase()
    .replace(/\s+/g, '')
    .replace(/(^|[^0-9])\.(\d)/g, '$10.$2');

function token(theme: string, name: string): string {
  root.setAttribute('data-quorvel-theme', theme);
  return canonical(getComputedStyle(root).getPropertyValue(`--quorvel-color-lead-${name}`));
}

// [status, bar, dark pill background, dark pill text, light pill background, light pill text]
const statuses: Array<[string, string, string, string, string, string]> = [
  ['open', '#3b82f6', 'rgba(59, 130, 246, .18)', '#93c5fd', '#bfdbfe', '#1d4ed8'],
  ['qualified', '#a855f7', 'rgba(168, 85, 247, .18)', '#d8b4fe', '#e9d5ff', '#6b21a8'],
  ['won', '#22c55e', 'rgba(34, 197, 94, .18)', '#86efac', '#bbf7d0', '#15803d'],
  ['lost', '#ef4444', 'rgba(239, 68, 68, .18)', '#fca5a5', '#fecaca', '#b91c1c'],
  ['archived', '#64748b', 'rgba(100, 116, 139, .22)', '#cbd5e1', '#e2e8f0', '#475569'],
  ['blocked', '#f59e0b', 'rgba(245, 158, 11, .2)', '#fbbf24', '#fde68a', '#b45309'],
];

describe('lead status colours', () => {
  it.each(statuses)('%s', (status, bar, darkBg, darkText, lightBg, lightText) => {
    for (const theme of ['light', 'dark']) expect(token(theme, `${status}-bar`)).toBe(bar);
    expect(token('dark', `${status}-pill-bg`)).toBe(canonical(darkBg));
    expect(token('dark', `${status}-pill-text`)).toBe(darkText);
    expect(token('light', `${status}-pill-bg`)).toBe(lightBg);
    expect(token('light', `${status}-pill-text`)).toBe(lightText);
  });

  it('gives an unknown status the neutral bar in both themes', () => {
    expect(token('light', 'unknown-bar')).toBe('#64748b');
    expect(token('dark', 'unknown-bar')).toBe('#64748b');
  });

  it.each(['light', 'dark'])('defines both profile badges in the %s theme', (theme) => {
    for (const name of ['business', 'consumer']) {
      expect(token(theme, `${name}-badge-bg`)).not.toBe('');
      expect(token(theme, `${name}-badge-text`)).not.toBe('');
    }
  });
});
