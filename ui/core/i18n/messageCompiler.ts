import type { MessageCompiler, MessageContext } from 'vue-i18n';

const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

/**
 * Fills `{name}` placeholders from a record of named values. A placeholder
 * without a value given under its name, and every other character ("|", "@",
 * ":", lone braces), stays exactly as written.
 */
export function fillPlaceholders(text: string, values: (name: string) => unknown): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = values(name);
    return value === undefined || value === null ? whole : String(value);
  });
}

/**
 * Compiler for catalogue texts: a text is plain text with named placeholders
 * and nothing else (no plural forms, no linked messages, no list or literal
 * interpolation), unlike the translator's default message syntax.
 */
export const plainTextCompiler: MessageCompiler = (message) => {
  const source = typeof message === 'string' ? message : '';
  const fn = (ctx: MessageContext) =>
    fillPlaceholders(source, (name) => {
      const values = ctx.values;
      return values && Object.prototype.hasOwnProperty.call(values, name)
        ? values[name]
        : undefined;
    });
  return fn as ReturnType<MessageCompiler>;
};
