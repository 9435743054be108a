// How the command palette orders what matches the typed text: a match at the start beats one at
// the start of a later word, which beats one inside a word; ties keep the given order.

export interface PaletteLeadFields {
  name: string;
  company: string;
  email: string;
  phone: string;
}

const fold = (text: string): string => text.toLocaleLowerCase().normalize('NFKD');

/** 0 at the start, 1 at the start of a later word, 2 inside a word, null when absent. */
export function matchRank(text: string, query: string): number | null {
  const haystack = fold(text);
  const needle = fold(query.trim());
  if (needle === '') return 0;
  const at = haystack.indexOf(needle);
  if (at < 0) return null;
  if (at === 0) return 0;
  const words = haystack.split(/[\s,.;:@()+\-/]+/);
  return words.some((word) => word.startsWith(needle)) ? 1 : 2;
}

/** Best first: by where the text matches, then the name before the company before e-mail and phone. */
export function rankLeads<T extends PaletteLeadFields>(query: string, leads: readonly T[]): T[] {
  const digits = query.replace(/[^\d+]/g, '');
  const scored: { lead: T; score: number; order: number }[] = [];
  leads.forEach((lead, order) => {
    const ranks = [
      matchRank(lead.name, query),
      matchRank(lead.company, query),
      matchRank(lead.email, query),
      // Phone numbers also match without their spaces and dashes.
      digits.length >= 3 ? matchRank(lead.phone.replace(/[^\d+]/g, ''), digits) : null,
      matchRank(lead.phone, query),
    ];
    let score = Infinity;
    ranks.forEach((rank, field) => {
      if (rank !== null) score = Math.min(score, rank * 10 + Math.min(field, 3));
    });
    if (score !== Infinity) scored.push({ lead, score, order });
  });
  scored.sort((a, b) => a.score - b.score || a.order - b.order);
  return scored.map((entry) => entry.lead);
}

/** Commands whose label (or a keyword) matches, best first; all of them for an empty query. */
export function rankCommands<T extends { label: string; keywords?: string }>(
  query: string,
  commands: readonly T[],
): T[] {
  const scored: { command: T; score: number; order: number }[] = [];
  commands.forEach((command, order) => {
    const label = matchRank(command.label, query);
    const keyword = command.keywords ? matchRank(command.keywords, query) : null;
    const score = Math.min(label ?? Infinity, keyword === null ? Infinity : keyword + 3);
    if (score !== Infinity) scored.push({ command, score, order });
  });
  scored.sort((a, b) => a.score - b.score || a.order - b.order);
  return scored.map((entry) => entry.command);
}
