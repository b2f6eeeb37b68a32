BEGIN;
CREATE TABLE commits (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    parent_id TEXT REFERENCES commits(id),
    actor_id TEXT NOT NULL,
    message TEXT NOT NULL,
    changed_object_ids_json TEXT NOT NULL,
    snapshot_ref TEXT,
    created_at_utc_ms INTEGER NOT NULL,
    schema_version INTEGER NOT NULL,
    source_json TEXT NOT NULL
);
CREATE INDEX commits_project_created_idx ON commits(project_id, created_at_utc_ms, id);
CREATE INDEX commits_parent_id_idx ON commits(parent_id) WHERE parent_id IS NOT NULL;
PRAGMA user_version = 1;
COMMIT;
