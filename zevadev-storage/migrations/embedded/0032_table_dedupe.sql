CREATE TABLE local_table_dedupe (
    table_id TEXT NOT NULL PRIMARY KEY REFERENCES local_tables(id) ON DELETE CASCADE,
    dedupe_json TEXT NOT NULL CHECK (length(dedupe_json) BETWEEN 2 AND 4096),
    enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
    indexed_spec TEXT
);
CREATE TABLE local_dedupe_keys (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    dedupe_key TEXT NOT NULL,
    record_id TEXT NOT NULL,
    PRIMARY KEY (table_id, dedupe_key, record_id)
) WITHOUT ROWID;
CREATE INDEX local_dedupe_keys_record_idx ON local_dedupe_keys(table_id, record_id);
CREATE TABLE local_dedupe_dirty (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    record_id TEXT NOT NULL,
    PRIMARY KEY (table_id, record_id)
) WITHOUT ROWID;
CREATE TRIGGER local_dedupe_keys_on_delete AFTER DELETE ON local_records BEGIN
    DELETE FROM local_dedupe_keys WHERE table_id = old.table_id AND record_id = old.id;
    DELETE FROM local_dedupe_dirty WHERE table_id = old.table_id AND record_id = old.id;
END;
CREATE TRIGGER local_dedupe_dirty_on_insert AFTER INSERT ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_table_dedupe WHERE table_id = new.table_id AND enabled = 1)
BEGIN
    INSERT OR IGNORE INTO local_dedupe_dirty (table_id, record_id)
        VALUES (new.table_id, new.record_id);
END;
CREATE TRIGGER local_dedupe_dirty_on_update AFTER UPDATE OF fields ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_table_dedupe WHERE table_id = new.table_id AND enabled = 1)
BEGIN
    INSERT OR IGNORE INTO local_dedupe_dirty (table_id, record_id)
        VALUES (new.table_id, new.record_id);
END;
