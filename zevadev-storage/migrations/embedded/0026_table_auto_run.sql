CREATE TABLE table_auto_run (
    table_id TEXT PRIMARY KEY NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    view_id TEXT NOT NULL,
    field_ids_json TEXT NOT NULL CHECK (json_valid(field_ids_json)),
    enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
    updated_at_utc_ms INTEGER NOT NULL
);
CREATE TRIGGER table_auto_run_scope_insert BEFORE INSERT ON table_auto_run
WHEN NOT EXISTS (SELECT 1 FROM local_tables AS t JOIN local_table_views AS v ON v.table_id = t.id
                 WHERE t.id = new.table_id AND t.workspace_id = new.workspace_id
                   AND v.id = new.view_id)
BEGIN
    SELECT RAISE(ABORT, 'auto-run view or table outside its workspace');
END;
CREATE TRIGGER table_auto_run_scope_update BEFORE UPDATE OF table_id, workspace_id, view_id
    ON table_auto_run
WHEN NOT EXISTS (SELECT 1 FROM local_tables AS t JOIN local_table_views AS v ON v.table_id = t.id
                 WHERE t.id = new.table_id AND t.workspace_id = new.workspace_id
                   AND v.id = new.view_id)
BEGIN
    SELECT RAISE(ABORT, 'auto-run view or table outside its workspace');
END;
