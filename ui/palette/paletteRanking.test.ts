import { describe, expect, it } from 'vitest';
import { matchRank, rankCommands, rankLeads } from './paletteRanking';

const lead = (name: string, company = '', email = '', phone = '') => ({
  name,
  company,
  email,
  phone,
});

describe('the command palette ranking', () => {
  it.each([
    ['Ann Lee', 'ann', 0],
    ['Ann Lee', 'lee', 1],
    ['Joanna Lee', 'ann', 2],
    ['Ann Lee', 'bo', null],
    ['Ærlig Øst', 'øst', 1],
    ['Ann Lee', '  ', 0],
  ])('%j for %j ranks %j', (text, query, rank) => {
    expect(matchRank(text, query)).toBe(rank);
  });

  it('ranks by where the text matches, then name before company before e-mail and phone, then given order', () => {
    const leads = [
      lead('Joanna Berg', '', 'jo@annex.no'), // inside a name word, start of an e-mail word
      lead('Per Ek', 'Anna Bygg AS'), // company start
      lead('Kari Nord', '', 'ann@firma.no'), // e-mail start
      lead('Ann Lee'), // name start
      lead('Bo Ek'), // no match
      lead('Lee Ann'), // later name word
      lead('Ann Berg'), // name start, after Ann Lee
    ];
    expect(rankLeads('ann', leads).map((l) => l.name)).toEqual([
      'Ann Lee',
      'Ann Berg',
      'Per Ek',
      'Kari Nord',
      'Lee Ann',
      'Joanna Berg',
    ]);
  });

  it('matches phone numbers with or without their separators', () => {
    const leads = [lead('A', '', '', '+47 912 34 567'), lead('B', '', '', '22 33 44 55')];
    expect(rankLeads('91234', leads).map((l) => l.name)).toEqual(['A']);
    expect(rankLeads('33 44', leads).map((l) => l.name)).toEqual(['B']);
  });

  it('orders commands by label, then keywords; an empty query lists all in order', () => {
    const commands = [
      { label: 'New lead' },
      { label: 'Go to Leads' },
      { label: 'Export CSV', keywords: 'download leads' },
      { label: 'Toggle theme' },
    ];
    expect(rankCommands('lead', commands).map((c) => c.label)).toEqual([
      'New lead',
      'Go to Leads',
      'Export CSV',
    ]);
    expect(rankCommands('', commands)).toEqual(commands);
    expect(rankCommands('zzz', commands)).toEqual([]);
  });
});
