import { invoke } from '@/core/bridge';

/** A row as the SQL bridge returns it: column name to JSON value. */
export type SqlRow = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/**
 * Handle of one database opened through the shell's SQL commands. `path` is the identifier
 * that the load command answered; every later command names the database by it.
 * Statements use "$1", "$2", … bound in order from `values`. Failures reject with the
 * shell's error text (a `BridgeError`); nothing here catches or translates them.
 */
export class SqlDatabase {
  readonly path: string;

  constructor(path: string) {
    this.path = path;
  }

  static async load(url: string): Promise<SqlDatabase> {
    const path = await invoke<string>('plugin:sql|load', { db: url });
    return new SqlDatabase(path);
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const pair = await invoke<unknown>('plugin:sql|execute', { db: this.path, query, values });
    const [rowsAffected, lastInsertId] = Array.isArray(pair) ? pair : [];
    return {
      rowsAffected: typeof rowsAffected === 'number' ? rowsAffected : 0,
      lastInsertId: typeof lastInsertId === 'number' ? lastInsertId : 0,
    };
  }

  async select<T extends SqlRow = SqlRow>(query: string, values: unknown[] = []): Promise<T[]> {
    const rows = await invoke<unknown>('plugin:sql|select', { db: this.path, query, values });
    return Array.isArray(rows) ? (rows as T[]) : [];
  }

  /** Closes the named database, or every database the shell holds when called without one. */
  async close(db?: string): Promise<unknown> {
    return invoke<unknown>('plugin:sql|close', db === undefined ? {} : { db });
  }
}
