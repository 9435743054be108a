export { SqlDatabase, type ExecuteResult, type SqlRow } from './sqlDatabase';
export {
  LOCAL_DB_URL,
  closeLocalDb,
  getLocalDb,
  probeLocalDb,
  requireLocalDb,
  useLocalDbStore,
  type LocalDbStatus,
} from './localDb';
