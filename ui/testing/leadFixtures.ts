// A stored lead for tests that need one in memory: Ann Lee, open, private, consumer,
// created and updated on 1 January 2025; `extra` replaces or adds fields.
import type { Lead } from '@/leads/leadModel';

export function testLead(extra: Partial<Lead> = {}): Lead {
  return {
    id: 'l-1',
    firstName: 'Ann',
    lastName: 'Lee',
    email: null,
    phone: null,
    status: 'open',
    visibility: 'private',
    leadProfile: 'b2c',
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: '2025-01-01T00:00:00.000Z',
    ...extra,
  };
}
