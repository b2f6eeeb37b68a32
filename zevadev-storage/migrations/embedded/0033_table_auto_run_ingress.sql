DROP TRIGGER table_auto_run_scope_insert;
DROP TRIGGER table_auto_run_scope_update;
DROP TABLE table_auto_run;
CREATE TABLE table_auto_run_grants (
    table_id TEXT PRIMARY KEY CHECK (length(table_id) BETWEEN 1 AND 128),
    workspace_id TEXT NOT NULL CHECK (length(workspace_id) BETWEEN 1 AND 128),
    grant_id TEXT NOT NULL CHECK (length(grant_id) BETWEEN 1 AND 128),
    generation INTEGER NOT NULL CHECK (generation >= 1),
    view_id TEXT NOT NULL CHECK (length(view_id) BETWEEN 1 AND 64),
    field_ids_json TEXT NOT NULL CHECK (json_valid(field_ids_json)
        AND json_type(field_ids_json) = 'array'
        AND json_array_length(field_ids_json) BETWEEN 1 AND 10),
    max_rows_per_batch INTEGER NOT NULL CHECK (max_rows_per_batch BETWEEN 1 AND 100),
    max_credits_per_batch INTEGER NOT NULL CHECK (max_credits_per_batch BETWEEN 0 AND 10000000),
    max_rows_per_day INTEGER NOT NULL
        CHECK (max_rows_per_day BETWEEN max_rows_per_batch AND 1000000),
    max_credits_per_day INTEGER NOT NULL
        CHECK (max_credits_per_day BETWEEN max_credits_per_batch AND 100000000),
    expires_at_utc_ms INTEGER NOT NULL CHECK (expires_at_utc_ms > 0),
    state TEXT NOT NULL CHECK (state IN ('active', 'disabled', 'expired', 'backlog_exceeded',
        'configuration_changed', 'paused_until_reset', 'refused')),
    refusal_reason TEXT CHECK (refusal_reason IS NULL OR length(refusal_reason) BETWEEN 1 AND 64),
    view_filter_hash TEXT NOT NULL CHECK (length(view_filter_hash) = 64),
    field_config_hashes_json TEXT NOT NULL CHECK (json_valid(field_config_hashes_json)
        AND json_type(field_config_hashes_json) = 'object'),
    pending_event_count INTEGER NOT NULL DEFAULT 0 CHECK (pending_event_count BETWEEN 0 AND 10000),
    rows_today INTEGER NOT NULL DEFAULT 0 CHECK (rows_today >= 0),
    reservation_day INTEGER NOT NULL DEFAULT 0 CHECK (reservation_day >= 0),
    enabled_by TEXT NOT NULL CHECK (length(enabled_by) BETWEEN 1 AND 128),
    enabled_at_utc_ms INTEGER NOT NULL CHECK (enabled_at_utc_ms > 0),
    CHECK ((state = 'refused') = (refusal_reason IS NOT NULL)),
    FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
    FOREIGN KEY (table_id) REFERENCES local_tables(id) ON DELETE CASCADE
);
CREATE TRIGGER table_auto_run_grants_scope_guard_insert BEFORE INSERT ON table_auto_run_grants
WHEN NOT EXISTS (SELECT 1 FROM local_tables AS t JOIN local_table_views AS v ON v.table_id = t.id
                 WHERE t.id = new.table_id AND t.workspace_id = new.workspace_id
                   AND v.id = new.view_id)
BEGIN
    SELECT RAISE(ABORT, 'auto-run view or table outside its workspace');
END;
CREATE TRIGGER table_auto_run_grants_scope_guard_update BEFORE UPDATE OF table_id, workspace_id,
    view_id ON table_auto_run_grants
WHEN NOT EXISTS (SELECT 1 FROM local_tables AS t JOIN local_table_views AS v ON v.table_id = t.id
                 WHERE t.id = new.table_id AND t.workspace_id = new.workspace_id
                   AND v.id = new.view_id)
BEGIN
    SELECT RAISE(ABORT, 'auto-run view or table outside its workspace');
END;
CREATE TABLE table_auto_run_events (
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL CHECK (length(field_id) BETWEEN 1 AND 128),
    record_id TEXT NOT NULL CHECK (length(record_id) BETWEEN 1 AND 128),
    generation INTEGER NOT NULL CHECK (generation >= 0),
    source TEXT NOT NULL CHECK (source = 'grant'
        OR (source LIKE 'import:%' AND length(source) BETWEEN 8 AND 135)),
    batch_id TEXT CHECK (batch_id IS NULL OR length(batch_id) BETWEEN 1 AND 160),
    created_at_utc_ms INTEGER NOT NULL CHECK (created_at_utc_ms > 0),
    PRIMARY KEY (table_id, field_id, record_id)
) WITHOUT ROWID;
CREATE INDEX table_auto_run_events_batch_idx ON table_auto_run_events(table_id, batch_id, field_id);
CREATE TABLE table_auto_run_batches (
    batch_id TEXT PRIMARY KEY CHECK (length(batch_id) BETWEEN 1 AND 160),
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL CHECK (length(field_id) BETWEEN 1 AND 128),
    generation INTEGER NOT NULL CHECK (generation >= 0),
    source TEXT NOT NULL CHECK (source = 'grant'
        OR (source LIKE 'import:%' AND length(source) BETWEEN 8 AND 135)),
    record_ids_json TEXT NOT NULL CHECK (json_valid(record_ids_json)
        AND json_type(record_ids_json) = 'array'
        AND json_array_length(record_ids_json) BETWEEN 1 AND 100),
    state TEXT NOT NULL CHECK (state IN ('pending', 'dispatched', 'accepted', 'skipped', 'refused',
        'stopped')),
    refusal_reason TEXT CHECK (refusal_reason IS NULL OR length(refusal_reason) BETWEEN 1 AND 64),
    run_id TEXT CHECK (run_id IS NULL OR length(run_id) BETWEEN 1 AND 128),
    created_at_utc_ms INTEGER NOT NULL CHECK (created_at_utc_ms > 0),
    updated_at_utc_ms INTEGER NOT NULL CHECK (updated_at_utc_ms > 0),
    CHECK ((state = 'refused') = (refusal_reason IS NOT NULL)),
    CHECK (state <> 'dispatched' OR run_id IS NOT NULL)
);
CREATE INDEX table_auto_run_batches_open_idx ON table_auto_run_batches(table_id, state);
