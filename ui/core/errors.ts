// The text of a failure, for messages and logs.

/** The error's message, or the text form of anything else that was thrown. */
export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    // An object whose conversion to text throws as well.
    return 'unprintable failure';
  }
}
