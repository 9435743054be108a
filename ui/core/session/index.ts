export {
  LEGACY_SESSION_STORAGE_KEY,
  SESSION_STORAGE_KEY,
  parseCloudSession,
  serializeCloudSession,
  type CloudSession,
} from './cloudSession';
export {
  authHeaders,
  cloudRequest,
  pingCloudApi,
  requestMagicLinkCode,
  verifyMagicLinkCode,
  type CloudFailure,
  type CloudResult,
} from './cloudApi';
export { useAuthSessionStore } from './authSession';
export {
  POLL_INTERVAL_MS,
  useConnectionStatusStore,
  type ConnectionBadge,
} from './connectionStatus';
