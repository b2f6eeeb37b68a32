PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE local_records_new (
    id TEXT PRIMARY KEY,
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    position INTEGER NOT NULL CHECK (position >= 0),
    created_at_utc_ms INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL,
    UNIQUE (table_id, id),
    UNIQUE (table_id, position)
);
INSERT INTO local_records_new (id, table_id, position, created_at_utc_ms, updated_at_utc_ms)
    SELECT id, table_id,
           row_number() OVER (PARTITION BY table_id ORDER BY position, id) - 1,
           created_at_utc_ms, updated_at_utc_ms
    FROM local_records;
DROP TABLE local_records;
ALTER TABLE local_records_new RENAME TO local_records;
CREATE INDEX local_records_table_idx ON local_records(table_id, position, id);
CREATE TABLE local_table_stats (
    table_id TEXT PRIMARY KEY REFERENCES local_tables(id) ON DELETE CASCADE,
    record_count INTEGER NOT NULL CHECK (record_count >= 0),
    next_position INTEGER NOT NULL CHECK (next_position >= 0),
    updated_at_utc_ms INTEGER NOT NULL
);
INSERT INTO local_table_stats (table_id, record_count, next_position, updated_at_utc_ms)
    SELECT t.id,
           (SELECT count(*) FROM local_records AS r WHERE r.table_id = t.id),
           coalesce((SELECT max(r.position) + 1 FROM local_records AS r WHERE r.table_id = t.id), 0),
           t.updated_at_utc_ms
    FROM local_tables AS t;
PRAGMA user_version = 9;
COMMIT;
PRAGMA foreign_keys = ON;
