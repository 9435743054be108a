import { describe, expect, it } from 'vitest';
import { sectionForFragment, shownSectionForFragment, shownSections } from './settingsSections';
import { isValidEmail, isValidUuid, premiumErrorKey } from './cloudSignInRules';

describe('settings sections', () => {
  it('shows the update and reset sections only in the desktop shell', () => {
    expect(shownSections(true).map((s) => s.id)).toEqual([
      'premium',
      'locale',
      'leadDefaults',
      'display',
      'flags',
      'ai',
      'updates',
      'factoryReset',
    ]);
    expect(shownSections(false).map((s) => s.id)).toEqual([
      'premium',
      'locale',
      'leadDefaults',
      'display',
      'flags',
      'ai',
    ]);
  });

  it.each([
    ['#settings-ai', 'ai'],
    ['settings-ai', 'ai'],
    ['#settings-ai-remote', 'ai'],
    ['#settings-ai-local', 'ai'],
    ['#  settings-a11y ', 'display'],
    ['#settings-lead-defaults', 'leadDefaults'],
    ['#settings-factory-reset', 'factoryReset'],
    ['##settings-ai', null],
    ['#settings-AI', null],
    ['#help-licenses', null],
    ['', null],
    ['#', null],
  ])('fragment %j selects %j', (hash, expected) => {
    expect(sectionForFragment(hash)).toBe(expected);
  });

  it('selects nothing for a section that is not shown', () => {
    expect(shownSectionForFragment('#settings-updates', shownSections(false))).toBeNull();
    expect(shownSectionForFragment('#settings-updates', shownSections(true))).toBe('updates');
  });
});

describe('sign-in input checks', () => {
  it.each([
    ['a@b.co', true],
    ['first.last+tag@mail.example.com', true],
    ["o'neil@example.org", true],
    ['under_score-@example.io', true],
    ['x@sub-domain.example.travel', true],
    ['a..b@example.com', false],
    ['ab@example..com', false],
    ['.ab@example.com', false],
    ['ab.@example.com', false],
    ["ab'@example.com", false],
    ['ab@example.c', false],
    ['ab@-example.com', false],
    ['ab@example.c0m', false],
    ['ab@localhost', false],
    ['a b@example.com', false],
    [' ab@example.com', false],
    ['', false],
  ])('e-mail %j valid: %s', (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });

  it.each([
    ['3f2504e0-4f89-41d3-9a0c-0305e82c3301', true],
    ['3F2504E0-4F89-41D3-9A0C-0305E82C3301', true],
    ['3f2504e0-4f89-81d3-bA0c-0305e82c3301', true],
    ['00000000-0000-0000-0000-000000000000', true],
    ['ffffffff-ffff-ffff-ffff-ffffffffffff', true],
    ['FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF', true],
    ['3f2504e0-4f89-01d3-9a0c-0305e82c3301', false],
    ['3f2504e0-4f89-91d3-9a0c-0305e82c3301', false],
    ['3f2504e0-4f89-41d3-ca0c-0305e82c3301', false],
    ['3f2504e04f8941d39a0c0305e82c3301', false],
    ['{3f2504e0-4f89-41d3-9a0c-0305e82c3301}', false],
    ['3f2504e0-4f89-41d3-9a0c-0305e82c330g', false],
  ])('UUID %j valid: %s', (text, valid) => {
    expect(isValidUuid(text)).toBe(valid);
  });

  it('shows the generic message for codes without one of their own', () => {
    expect(premiumErrorKey('code_not_found')).toBe('settings.premiumErrors.code_not_found');
    expect(premiumErrorKey('forbidden_tenant')).toBe('settings.premiumErrors.generic');
  });
});
