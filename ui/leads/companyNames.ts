// Company names of business leads: a page's list and detail column share one cache, filled
// from the leads, the cloud and the editor, and look names up in the cloud when signed in.
import { reactive } from 'vue';
import { getApiBaseUrl } from '@/core/config';
import { useAuthSessionStore } from '@/core/session';
import { createCloudCompany, fetchCloudCompany } from './cloud';

/** Company id to name. */
export type CompanyNameCache = Map<string, string>;

export function createCompanyNameCache(): CompanyNameCache {
  return reactive(new Map<string, string>());
}

/** Keeps a name under its company id; blank ids and names are not kept. */
export function rememberCompanyName(cache: CompanyNameCache, id: string, name: string): void {
  const key = id.trim();
  const value = name.trim();
  if (key !== '' && value !== '') cache.set(key, value);
}

export interface CloudAccess {
  baseUrl: string;
  token: string;
  tenantId: string;
}

/** The signed-in session with a configured cloud, or null. */
export function cloudAccess(): CloudAccess | null {
  const auth = useAuthSessionStore();
  const baseUrl = getApiBaseUrl();
  const token = auth.token;
  const tenantId = auth.tenantId;
  return token && tenantId && baseUrl !== '' ? { baseUrl, token, tenantId } : null;
}

/** A company's name as the cloud has it; null when signed out, unknown or refused. */
export async function fetchCompanyName(
  companyId: string,
  access: CloudAccess | null = cloudAccess(),
): Promise<string | null> {
  const id = companyId.trim();
  if (id === '' || !access) return null;
  const result = await fetchCloudCompany(access.baseUrl, access.token, access.tenantId, id);
  return result.ok ? result.data.name : null;
}

/** Reads a company's name from the cloud and remembers it; null when it could not be read. */
export async function lookUpCompanyName(
  cache: CompanyNameCache,
  companyId: string,
  access: CloudAccess | null = cloudAccess(),
): Promise<string | null> {
  const name = await fetchCompanyName(companyId, access);
  if (name !== null) rememberCompanyName(cache, companyId, name);
  return name;
}

export type CompanyForSave = { ok: true; id: string; name: string } | { ok: false; error: string };

/**
 * The company a new business lead is saved under: created in the cloud when signed in, else a
 * local id. Either way the name is remembered. A refusal carries the cloud's error code.
 */
export async function companyForSave(
  cache: CompanyNameCache,
  name: string,
  access: CloudAccess | null = cloudAccess(),
): Promise<CompanyForSave> {
  if (!access) {
    const id = crypto.randomUUID();
    rememberCompanyName(cache, id, name);
    return { ok: true, id, name };
  }
  const created = await createCloudCompany(access.baseUrl, access.token, access.tenantId, name);
  if (!created.ok) return { ok: false, error: created.error };
  rememberCompanyName(cache, created.data.id, created.data.name);
  return { ok: true, id: created.data.id, name: created.data.name };
}
