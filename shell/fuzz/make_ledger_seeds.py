#!/usr/bin/env python3
"""Writes the seed databases of fuzz_migration_ledger into corpus/migration_ledger/.

Small pages (512 bytes) keep the files small, so that mutations often hit ledger records.
The migration texts and their SHA-384 checksums come from shell/src/sql/migrations.cpp.
Run again after a migration is added: python3 shell/fuzz/make_ledger_seeds.py
With the argument "restore" it writes the seeds of fuzz_restore_backup into
corpus/restore_backup/ instead: backups with rows, and with objects a restore must not take.
"""
import sys
import hashlib
import os
import re
import sqlite3
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "src", "sql", "migrations.cpp")
OUT = os.path.join(HERE, "corpus", "migration_ledger")

LEDGER = """CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);"""


def migrations():
    text = open(SOURCE, encoding="utf-8").read()
    bodies = dict(re.findall(r'constexpr std::string_view kV(\d+) =\s*R"sql\((.*?)\)sql";', text, re.S))
    names = re.findall(r'\{(\d+), "([a-z_0-9]+)", std::string\(kV\d+\)', text)
    return [(int(v), name, bodies[v]) for v, name in names]


def build(name, upto, after=None, ledger=LEDGER, before=None):
    path = os.path.join(tempfile.mkdtemp(), "seed.db")
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA page_size = 512")
    for statement in before or []:
        db.execute(statement)
    db.execute(ledger)
    for version, description, sql in migrations():
        if version > upto:
            break
        db.execute("PRAGMA foreign_keys = OFF" if version == 5 else "PRAGMA foreign_keys = ON")
        db.execute("BEGIN")
        for statement in split(sql):
            db.execute(statement)
        db.execute(
            "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, 1000)",
            (version, description, hashlib.sha384(sql.encode()).digest()))
        db.execute("COMMIT")
    if after:
        for statement in after:
            db.execute(statement)
    db.execute("VACUUM")
    db.close()
    with open(path, "rb") as source, open(os.path.join(OUT, name), "wb") as target:
        target.write(source.read())


def split(sql):
    """Statements of a migration text, one by one (sqlite3.complete_statement decides)."""
    statements, current = [], ""
    for line in sql.splitlines(keepends=True):
        current += line
        if sqlite3.complete_statement(current):
            statements.append(current)
            current = ""
    return [s for s in statements if s.strip()]


ROWS = [
    "INSERT INTO leads (id, first_name, last_name, email, status, visibility, created_at, updated_at) VALUES ('l1', 'A', 'B', 'a@example.com', 'open', 'team', 'x', 'x')",
    "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) VALUES ('h1', 'l1', 'note', 'b', 'x', 'x')",
    "INSERT INTO lead_followups (id, lead_id, channel, due_at, created_at, updated_at) VALUES ('f1', 'l1', 'mail', 'x', 'x', 'x')",
    "INSERT INTO ui_settings (key, value) VALUES ('backups.auto', 'true')",
]

if sys.argv[1:] == ["restore"]:
    OUT = os.path.join(HERE, "corpus", "restore_backup")
    os.makedirs(OUT, exist_ok=True)
    LATEST = max(v for v, _, _ in migrations())
    build("latest_with_rows", LATEST, ROWS)
    build("version_4_with_rows", 4, ROWS[:3])
    build("trigger_view_index", LATEST, ROWS + [
        "CREATE TRIGGER t AFTER INSERT ON leads BEGIN UPDATE leads SET email = 'x' WHERE id = new.id; END",
        "CREATE VIEW v AS SELECT * FROM leads",
        "CREATE INDEX i ON leads (email COLLATE NOCASE)",
    ])
    build("settings_view", LATEST, ROWS[:3] + [
        "DROP TABLE ui_settings",
        "CREATE VIEW ui_settings AS SELECT 'k' AS key, 'v' AS value",
    ])
    build("wal_utf16", LATEST, ROWS + ["PRAGMA user_version = 666"],
          before=["PRAGMA encoding = 'UTF-16le'", "PRAGMA journal_mode = WAL"])
    sys.exit(0)

os.makedirs(OUT, exist_ok=True)
open(os.path.join(OUT, "empty"), "wb").close()
build("version_6", 6)
build("version_4_with_rows", 4, [
    "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) VALUES ('l1', 'A', 'B', 'open', 'team', 'x', 'x')",
    "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) VALUES ('h1', 'l1', 'note', 'b', 'x', 'x')",
    "INSERT INTO lead_followups (id, lead_id, channel, due_at, created_at, updated_at) VALUES ('f1', 'l1', 'mail', 'x', 'x', 'x')",
])
build("dirty_version_3", 6, ["UPDATE _schema_migrations SET success = FALSE WHERE version = 3"])
LATEST = max(v for v, _, _ in migrations())
build("latest_version", LATEST)
build("newer_version", LATEST, ["INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (%d, 'newer', TRUE, x'00', -1)" % (LATEST + 1)])
build("modified_version_2", 6, ["UPDATE _schema_migrations SET checksum = x'0102' WHERE version = 2"])
build("ledger_only", 0, [
    "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (%d, 'm', TRUE, x'%s', -1)"
    % (v, hashlib.sha384(sql.encode()).hexdigest()) for v, _, sql in migrations()])
build("loose_types", 0, [
    "INSERT INTO _schema_migrations VALUES ('abc', NULL, NULL, 'yes', 'text checksum', 1.5)",
    "INSERT INTO _schema_migrations VALUES (1.0, 'm', 0, 2, NULL, NULL)",
    "INSERT INTO _schema_migrations VALUES (-9223372036854775808, 'm', 0, 1, x'', 0)",
], ledger="CREATE TABLE _schema_migrations (version, description, installed_on, success, checksum, execution_time)")
