BEGIN;
CREATE TABLE agent_threads (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    provider_kind TEXT NOT NULL CHECK (provider_kind IN ('claude_code', 'codex')),
    provider_session_id TEXT,
    title TEXT NOT NULL CHECK (length(title) BETWEEN 1 AND 80),
    status TEXT NOT NULL CHECK (status IN ('active', 'stopped', 'failed')),
    config_json TEXT NOT NULL CHECK (length(config_json) <= 8192),
    created_at_utc_ms INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL
);
CREATE TABLE agent_events (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL REFERENCES agent_threads(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL CHECK (seq >= 0),
    kind TEXT NOT NULL CHECK (kind IN ('text', 'tool', 'permission', 'error', 'status', 'diagnostic')),
    role TEXT CHECK (role IS NULL OR role IN ('user', 'assistant', 'system')),
    content_json TEXT NOT NULL CHECK (length(content_json) <= 65536),
    provider_event_id TEXT,
    created_at_utc_ms INTEGER NOT NULL,
    UNIQUE (thread_id, seq)
);
CREATE INDEX agent_events_thread_seq_idx ON agent_events(thread_id, seq);
CREATE TABLE agent_permission_records (
    id TEXT PRIMARY KEY NOT NULL,
    thread_id TEXT NOT NULL REFERENCES agent_threads(id) ON DELETE CASCADE,
    permission_event_id TEXT NOT NULL UNIQUE REFERENCES agent_events(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    provider_kind TEXT NOT NULL CHECK (provider_kind IN ('claude_code', 'codex')),
    capability TEXT NOT NULL,
    target_resource_json TEXT NOT NULL CHECK (length(target_resource_json) <= 4096),
    request_summary TEXT NOT NULL CHECK (length(request_summary) <= 2048),
    policy TEXT NOT NULL,
    decision TEXT NOT NULL CHECK (decision IN ('pending', 'approved', 'denied')),
    actor TEXT,
    created_at_utc_ms INTEGER NOT NULL,
    decided_at_utc_ms INTEGER
);
PRAGMA user_version = 12;
COMMIT;
