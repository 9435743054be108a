import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const sheets = ['tokens.css', 'base.css'].map((name) =>
  readFileSync(path.resolve(__dirname, name), 'utf8'),
);

const root = document.documentElement;
const added: HTMLStyleElement[] = [];

beforeAll(() => {
  for (const css of sheets) {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
    added.push(style);
  }
});

afterAll(() => {
  for (const style of added) style.remove();
});

function select(theme: string, palette?: string, textScale?: string): CSSStyleDeclaration {
  root.setAttribute('data-quorvel-theme', theme);
  if (palette) root.setAttribute('data-quorvel-palette', palette);
  else root.removeAttribute('data-quorvel-palette');
  if (textScale) root.setAttribute('data-quorvel-text-scale', textScale);
  else root.removeAttribute('data-quorvel-text-scale');
  return getComputedStyle(root);
}

/** Compares colour texts regardless of spacing and of ".12" versus "0.12". */
function canonical(value: string): string {
  return value
    .toLowerCase()
    .replace(/\s+/g, '')
    .replace(/(^|[^0-9])\.(\d)/g, '$10.$2');
}

function token(style: CSSStyleDeclaration, name: string): string {
  return canonical(style.getPropertyValue(name));
}

// [token, light, dark]; null for dark means "as light".
const themeTable: [string, string, string | null][] = [
  ['--quorvel-color-page-bg', '#f4f8ff', '#12151c'],
  ['--quorvel-color-surface', '#ffffff', '#1a1f28'],
  ['--quorvel-color-surface-raised', '#eef3fb', '#1e2430'],
  ['--quorvel-color-surface-hover', '#e4edf9', '#243044'],
  ['--quorvel-color-surface-row-hover', '#dbe7f7', '#2a3140'],
  ['--quorvel-color-input-bg', '#ffffff', '#181c24'],
  ['--quorvel-color-text', '#11203a', '#e8ecf1'],
  ['--quorvel-color-text-secondary', '#2c3e56', '#c5cdd8'],
  ['--quorvel-color-text-muted', '#3f5477', '#8a95a5'],
  ['--quorvel-color-text-subtle', '#4d6080', '#9aa5b5'],
  ['--quorvel-color-text-soft', '#4a5f7a', '#b8c0cc'],
  ['--quorvel-color-text-hint', '#556a85', '#8b96a8'],
  ['--quorvel-color-border', '#cfddf5', '#2a3140'],
  ['--quorvel-color-border-strong', '#8ca0c4', '#3d4a60'],
  ['--quorvel-color-accent', '#1d9bf0', null],
  ['--quorvel-color-accent-alt', '#7a5cff', null],
  ['--quorvel-color-link', '#0e63c8', '#7eb8ff'],
  ['--quorvel-color-link-hover', '#0a4fa1', '#b0d9ff'],
  ['--quorvel-color-danger', '#b71c1c', '#f0a8a8'],
  ['--quorvel-color-danger-surface', '#ffebee', '#241818'],
  ['--quorvel-color-danger-border', '#e57373', '#6b3030'],
  ['--quorvel-color-status-error-bg', 'rgba(200, 60, 60, .12)', 'rgba(220, 80, 80, .15)'],
  ['--quorvel-color-status-error-border', 'rgba(200, 80, 80, .45)', 'rgba(220, 100, 100, .45)'],
  ['--quorvel-color-status-error-text', '#8b1a1a', '#f0c0c0'],
  ['--quorvel-color-status-success-bg', 'rgba(46, 125, 50, .12)', 'rgba(80, 160, 120, .15)'],
  ['--quorvel-color-status-success-border', 'rgba(56, 142, 60, .45)', 'rgba(100, 180, 130, .4)'],
  ['--quorvel-color-status-success-text', '#1b5e20', '#b8e0c8'],
  ['--quorvel-color-primary-button', '#1565c0', '#2a3f5f'],
  ['--quorvel-color-primary-button-hover', '#1976d2', '#344a6e'],
  ['--quorvel-color-primary-button-text', '#ffffff', '#ffffff'],
  ['--quorvel-color-premium-status', '#0d47a1', '#c5dde8'],
  ['--quorvel-marketing-gradient-spot-1', '#dce9ff', null],
  ['--quorvel-marketing-gradient-spot-2', '#edf4ff', null],
  ['--quorvel-color-image-border', '#d9e6ff', null],
  ['--quorvel-shadow-content', '0 18px 45px rgba(31, 74, 154, .08)', null],
  [
    '--quorvel-shadow-image',
    '0 10px 26px rgba(23, 56, 117, .14), 0 2px 8px rgba(23, 56, 117, .08)',
    null,
  ],
];

describe('theme tokens', () => {
  it.each(themeTable)('%s', (name, light, dark) => {
    expect(token(select('light'), name)).toBe(canonical(light));
    expect(token(select('dark'), name)).toBe(canonical(dark ?? light));
  });
});

describe('palette overrides', () => {
  // [theme, palette, token (without --quorvel-color- unless whole), expected]
  const cases: [string, string, string, string][] = [
    ['light', 'tritanopia', 'text-muted', '#4a148c'],
    ['light', 'tritanopia', 'link', '#8b0000'],
    ['light', 'tritanopia', 'accent-alt', '#ad1457'],
    ['light', 'tritanopia', 'danger', '#b71c1c'],
    ['dark', 'tritanopia', 'text-muted', '#8a95a5'],
    ['dark', 'tritanopia', 'danger', '#f48fb1'],
    ['dark', 'tritanopia', 'status-success-bg', 'rgba(0, 172, 193, .2)'],
    ['dark', 'tritanopia', 'primary-button-hover', '#0097a7'],
    ['dark', 'tritanopia', 'accent', '#1d9bf0'],
    ['light', 'deuteranopia', 'accent-alt', '#c15f00'],
    ['light', 'protanopia', 'accent-alt', '#c15f00'],
    ['light', 'protanopia', 'link-hover', '#003566'],
    ['light', 'deuteranopia', 'status-error-text', '#8b1a1a'],
    ['dark', 'deuteranopia', 'danger', '#ffb74d'],
    ['dark', 'protanopia', 'status-error-bg', 'rgba(255, 152, 0, .2)'],
    ['dark', 'protanopia', 'status-success-border', '#42a5f5'],
    ['dark', 'deuteranopia', 'link', '#8ec5ff'],
    ['dark', 'deuteranopia', 'text', '#e8ecf1'],
    ['light', 'high-contrast', 'text', '#000000'],
    ['light', 'high-contrast', 'text-muted', '#1a1a1a'],
    ['light', 'high-contrast', '--quorvel-marketing-gradient-spot-1', '#f0f0f0'],
    ['light', 'high-contrast', '--quorvel-shadow-image', '0 4px 14px rgba(0, 0, 0, .25)'],
    ['light', 'high-contrast', 'surface-raised', '#eef3fb'],
    ['dark', 'high-contrast', 'page-bg', '#000000'],
    ['dark', 'high-contrast', 'border-strong', '#ffffff'],
    ['dark', 'high-contrast', 'status-error-bg', 'rgba(255, 80, 80, .25)'],
    ['dark', 'high-contrast', 'premium-status', '#e8f4ff'],
    ['dark', 'high-contrast', 'accent', '#1d9bf0'],
    ['dark', 'high-contrast', '--quorvel-shadow-content', '0 18px 45px rgba(31, 74, 154, .08)'],
    // An unknown palette (left by the early script) selects nothing.
    ['dark', 'sepia', 'danger', '#f0a8a8'],
    ['light', 'sepia', 'link', '#0e63c8'],
  ];

  it.each(cases)('%s + %s: %s = %s', (theme, palette, name, expected) => {
    const full = name.startsWith('--') ? name : `--quorvel-color-${name}`;
    expect(token(select(theme, palette), full)).toBe(canonical(expected));
  });
});

describe('base rules', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
  ])('theme %s uses the %s colour scheme', (theme, scheme) => {
    expect(select(theme).getPropertyValue('color-scheme').trim()).toBe(scheme);
  });

  // happy-dom resolves the percentages against its 16px default.
  it.each([
    [undefined, '16px', '1.5', '1.25'],
    ['large', '18px', '1.55', '1.3'],
    ['x-large', '20px', '1.55', '1.3'],
  ])('text scale %s: root %s, body %s, headings %s', (scale, fontSize, body, heading) => {
    const h2 = document.createElement('h2');
    document.body.append(h2);
    try {
      expect(select('dark', undefined, scale).fontSize).toBe(fontSize);
      expect(getComputedStyle(document.body).lineHeight).toBe(body);
      expect(getComputedStyle(h2).lineHeight).toBe(heading);
    } finally {
      h2.remove();
    }
  });

  it('spaces letters only with the high-contrast palette', () => {
    const paragraph = document.createElement('p');
    document.body.append(paragraph);
    try {
      for (const theme of ['light', 'dark']) {
        select(theme, 'high-contrast');
        expect(getComputedStyle(paragraph).letterSpacing).toBe('0.32px');
        select(theme, 'tritanopia');
        expect(getComputedStyle(paragraph).letterSpacing).not.toBe('0.32px');
      }
    } finally {
      paragraph.remove();
    }
  });
});
