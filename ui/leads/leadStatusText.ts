import { useI18n } from 'vue-i18n';

/**
 * The label of a lead's status; a status the catalogue does not know (one the cloud
 * introduced after this build) shows as its raw code rather than as a catalogue key.
 */
export function useLeadStatusText(): (status: string) => string {
  const { t, te } = useI18n();
  return (status) => (te(`leads.status.${status}`) ? t(`leads.status.${status}`) : status);
}
