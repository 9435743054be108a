/**
 * A milestone of the page's start, as a performance mark named "quorvel:<name>". The
 * shell's start-up trace lists these beside its own events; without the trace they cost
 * one entry in the page's performance timeline.
 */
export function traceMark(name: string): void {
  performance.mark(`quorvel:${name}`);
}
