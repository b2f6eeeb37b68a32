CREATE TABLE IF NOT EXISTS agent_durable_grants (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    actor TEXT NOT NULL,
    tool_key TEXT NOT NULL,
    table_id TEXT NOT NULL DEFAULT '',
    capability TEXT NOT NULL,
    created_at_utc_ms INTEGER NOT NULL,
    revoked_at_utc_ms INTEGER,
    UNIQUE (workspace_id, actor, tool_key, table_id)
);
CREATE TABLE IF NOT EXISTS agent_workspace_policy (
    workspace_id TEXT PRIMARY KEY NOT NULL,
    policy_json TEXT NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL,
    updated_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_approval_requests (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    thread_id TEXT,
    requester_actor TEXT NOT NULL,
    tool_key TEXT NOT NULL,
    capability TEXT NOT NULL,
    summary TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'denied')),
    decided_by TEXT,
    created_at_utc_ms INTEGER NOT NULL,
    decided_at_utc_ms INTEGER
);
