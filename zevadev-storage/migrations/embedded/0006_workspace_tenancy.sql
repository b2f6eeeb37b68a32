DROP INDEX commits_project_id_idx;
DROP INDEX commits_project_parent_idx;
DROP INDEX local_tables_project_idx;
DROP INDEX idx_integration_attempts_intent;
DROP INDEX idx_integration_attempts_paid_call_key;
ALTER TABLE branches RENAME COLUMN project_id TO workspace_id;
ALTER TABLE change_requests RENAME COLUMN project_id TO workspace_id;
ALTER TABLE commits RENAME COLUMN project_id TO workspace_id;
ALTER TABLE local_tables RENAME COLUMN project_id TO workspace_id;
ALTER TABLE project_commit_heads RENAME COLUMN project_id TO workspace_id;
ALTER TABLE integration_attempts RENAME COLUMN project_id TO workspace_id;
ALTER TABLE integration_idempotency_records RENAME COLUMN project_id TO workspace_id;
CREATE INDEX commits_project_id_idx ON commits(workspace_id, id);
CREATE INDEX commits_project_parent_idx ON commits(workspace_id, parent_id)
    WHERE parent_id IS NOT NULL;
CREATE INDEX local_tables_project_idx ON local_tables(workspace_id, id);
CREATE INDEX idx_integration_attempts_intent
    ON integration_attempts(workspace_id, provider_id, intent_id);
CREATE INDEX idx_integration_attempts_paid_call_key
    ON integration_attempts(workspace_id, paid_call_key);
CREATE TABLE workspaces (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    instance_id TEXT,
    created_at_utc_ms INTEGER NOT NULL
);
CREATE TABLE users (
    id TEXT PRIMARY KEY NOT NULL,
    display_name TEXT NOT NULL,
    identity_sub TEXT,
    created_at_utc_ms INTEGER NOT NULL
);
CREATE UNIQUE INDEX users_identity_sub_uidx ON users(identity_sub) WHERE identity_sub IS NOT NULL;
CREATE TABLE memberships (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    PRIMARY KEY (user_id, workspace_id),
    CONSTRAINT memberships_role_check
        CHECK (role IN ('owner', 'admin', 'editor', 'viewer', 'agent', 'client'))
);
CREATE INDEX memberships_workspace_idx ON memberships(workspace_id);
-- Rows of the single-user era carry the workspace id 'local'; they move to one new workspace.
CREATE TEMP TABLE tenancy_local_workspace AS
    SELECT 'ws_' || lower(hex(randomblob(16))) AS id
    WHERE EXISTS (SELECT 1 FROM branches WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM change_requests WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM commits WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM local_tables WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM project_commit_heads WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM integration_attempts WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM integration_idempotency_records WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM audit_events WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM sync_outbox WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM sync_pull_cursors WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM sync_workspace_state WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM agent_threads WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM agent_permission_records WHERE workspace_id = 'local')
       OR EXISTS (SELECT 1 FROM agent_thread_cache WHERE workspace_id = 'local');
INSERT INTO workspaces (id, name, instance_id, created_at_utc_ms)
    SELECT id, 'My Workspace', NULL, CAST(strftime('%s', 'now') AS INTEGER) * 1000
    FROM temp.tenancy_local_workspace;
UPDATE branches SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE change_requests SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE commits SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE local_tables SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE project_commit_heads SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE integration_attempts SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE integration_idempotency_records
    SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace) WHERE workspace_id = 'local';
UPDATE audit_events SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE sync_outbox SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE sync_pull_cursors SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE sync_workspace_state SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE agent_threads SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE agent_permission_records SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
UPDATE agent_thread_cache SET workspace_id = (SELECT id FROM temp.tenancy_local_workspace)
    WHERE workspace_id = 'local';
DROP TABLE temp.tenancy_local_workspace;
