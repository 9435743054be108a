export {
  CLOUD_UUID_PATTERN,
  cloudCompanySchema,
  cloudLeadSchema,
  type CloudCompany,
  type CloudLead,
} from './cloudLeadSchema';
export {
  CLOUD_LEADS_FALLBACK_ERROR,
  CONVERT_TO_CONSUMER_PATCH,
  createCloudCompany,
  fetchCloudCompany,
  listCloudLeads,
  updateCloudLead,
  type CloudLeadPatch,
} from './cloudLeadsClient';
export {
  CLOUD_PULL_PAGE_SIZE,
  UPSERT_CLOUD_LEAD_SQL,
  pullCloudLeads,
  upsertLocalLeadFromCloud,
} from './cloudLeadSync';
