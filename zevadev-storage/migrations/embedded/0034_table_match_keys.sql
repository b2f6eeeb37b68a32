CREATE TABLE local_match_fields (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL,
    indexed_type TEXT,
    PRIMARY KEY (table_id, field_id)
) WITHOUT ROWID;
CREATE TABLE local_match_keys (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL,
    match_key TEXT NOT NULL,
    record_id TEXT NOT NULL,
    PRIMARY KEY (table_id, field_id, match_key, record_id)
) WITHOUT ROWID;
CREATE INDEX local_match_keys_record_idx ON local_match_keys(table_id, record_id);
CREATE TABLE local_match_dirty (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    record_id TEXT NOT NULL,
    PRIMARY KEY (table_id, record_id)
) WITHOUT ROWID;
CREATE TRIGGER local_match_keys_on_delete AFTER DELETE ON local_records BEGIN
    DELETE FROM local_match_keys WHERE table_id = old.table_id AND record_id = old.id;
    DELETE FROM local_match_dirty WHERE table_id = old.table_id AND record_id = old.id;
END;
CREATE TRIGGER local_match_dirty_on_insert AFTER INSERT ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_match_fields WHERE table_id = new.table_id)
BEGIN
    INSERT OR IGNORE INTO local_match_dirty (table_id, record_id) VALUES (new.table_id, new.record_id);
END;
CREATE TRIGGER local_match_dirty_on_update AFTER UPDATE OF fields ON local_record_data
WHEN EXISTS (SELECT 1 FROM local_match_fields WHERE table_id = new.table_id)
BEGIN
    INSERT OR IGNORE INTO local_match_dirty (table_id, record_id) VALUES (new.table_id, new.record_id);
END;
