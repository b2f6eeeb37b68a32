CREATE TABLE table_row_links (
    workspace_id TEXT NOT NULL,
    source_table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    source_field_id TEXT NOT NULL,
    source_record_id TEXT NOT NULL,
    item_key TEXT NOT NULL CHECK (length(item_key) <= 512),
    target_table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    target_record_id TEXT NOT NULL,
    created_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (source_field_id, source_record_id, item_key)
) WITHOUT ROWID;
CREATE INDEX table_row_links_target_idx ON table_row_links(target_table_id, target_record_id);
CREATE TRIGGER table_row_links_on_record_delete AFTER DELETE ON local_records BEGIN
    DELETE FROM table_row_links
        WHERE (source_table_id = old.table_id AND source_record_id = old.id)
           OR (target_table_id = old.table_id AND target_record_id = old.id);
END;
