/**
 * Values fixed when the front end is built.
 *
 * The cloud API base URL comes from the Vite build variable
 * `VITE_QUORVEL_API_BASE_URL`; an empty value means no cloud API is configured
 * and every cloud operation answers "missing_api_base".
 */

/** Name of the build variable that holds the cloud API base URL (shown in the "missing_api_base" message). */
export const API_BASE_URL_SETTING = 'VITE_QUORVEL_API_BASE_URL';

/** Trims white space and removes every trailing "/"; the empty text means "not configured". */
export function normalizeApiBaseUrl(value: string | null | undefined): string {
  if (typeof value !== 'string') return '';
  return value.trim().replace(/\/+$/, '');
}

let overrideBaseUrl: string | null = null;

declare global {
  interface Window {
    /** Set by the shell only when WebDriver drives the app (its end-to-end tests). */
    __quorvelAutomationApiBase?: string;
  }
}

/** The cloud API base URL, ready for a path to be appended; empty when none is configured. */
export function getApiBaseUrl(): string {
  if (overrideBaseUrl !== null) return normalizeApiBaseUrl(overrideBaseUrl);
  const automation = typeof window === 'undefined' ? undefined : window.__quorvelAutomationApiBase;
  if (typeof automation === 'string') return normalizeApiBaseUrl(automation);
  return normalizeApiBaseUrl(import.meta.env.VITE_QUORVEL_API_BASE_URL);
}

/**
 * Replaces the build-time base URL (tests, local tooling); `null` restores the
 * build-time value.
 */
export function setApiBaseUrlOverride(value: string | null): void {
  overrideBaseUrl = value;
}
