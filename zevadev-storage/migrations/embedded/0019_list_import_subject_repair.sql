CREATE TABLE cloud_list_import_mirrors_new (
    run_id TEXT PRIMARY KEY CHECK (length(run_id) BETWEEN 1 AND 64),
    list_import_job_id TEXT NOT NULL UNIQUE CHECK (length(list_import_job_id) BETWEEN 1 AND 64),
    intent_id TEXT NOT NULL CHECK (length(intent_id) BETWEEN 1 AND 64),
    subject_id TEXT NOT NULL CHECK (length(subject_id) BETWEEN 1 AND 64),
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE
        CHECK (length(workspace_id) BETWEEN 1 AND 64),
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE
        CHECK (length(table_id) BETWEEN 1 AND 64),
    provider_id TEXT NOT NULL CHECK (length(provider_id) BETWEEN 1 AND 64),
    operation TEXT NOT NULL CHECK (length(operation) BETWEEN 1 AND 64),
    request_fingerprint TEXT NOT NULL CHECK (length(request_fingerprint) = 67
        AND substr(request_fingerprint, 1, 3) = 'fp_'
        AND substr(request_fingerprint, 4) NOT GLOB '*[^0-9a-f]*'),
    mappings_json TEXT NOT NULL CHECK (json_valid(mappings_json)
        AND json_type(mappings_json) = 'array' AND length(mappings_json) <= 16384),
    origin_field_id TEXT NOT NULL CHECK (length(origin_field_id) BETWEEN 1 AND 64),
    job_json TEXT NOT NULL CHECK (json_valid(job_json) AND json_type(job_json) = 'object'
        AND length(job_json) <= 8192),
    after_page INTEGER NOT NULL CHECK (after_page >= 0),
    created_at_utc_ms INTEGER NOT NULL CHECK (created_at_utc_ms > 0),
    updated_at_utc_ms INTEGER NOT NULL CHECK (updated_at_utc_ms >= created_at_utc_ms),
    UNIQUE (subject_id, workspace_id, table_id, provider_id, operation, request_fingerprint)
);
INSERT INTO cloud_list_import_mirrors_new (run_id, list_import_job_id, intent_id, subject_id,
    workspace_id, table_id, provider_id, operation, request_fingerprint, mappings_json,
    origin_field_id, job_json, after_page, created_at_utc_ms, updated_at_utc_ms)
    SELECT run_id, list_import_job_id, intent_id, subject_id, workspace_id, table_id, provider_id,
           operation, request_fingerprint, mappings_json, origin_field_id, job_json, after_page,
           created_at_utc_ms, updated_at_utc_ms
    FROM cloud_list_import_mirrors;
DROP TABLE cloud_list_import_mirrors;
ALTER TABLE cloud_list_import_mirrors_new RENAME TO cloud_list_import_mirrors;
CREATE INDEX cloud_list_import_mirrors_workspace_updated_idx
    ON cloud_list_import_mirrors(workspace_id, updated_at_utc_ms, run_id);
