CREATE TABLE agent_threads_new (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    provider_kind TEXT NOT NULL,
    provider_session_id TEXT,
    title TEXT NOT NULL,
    status TEXT NOT NULL,
    config_json TEXT NOT NULL,
    created_at_utc_ms INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL,
    CONSTRAINT agent_threads_provider_kind_check
        CHECK (provider_kind IN ('claude_code', 'codex', 'cursor', 'gemini', 'github_copilot', 'grok',
                          'antigravity')),
    CONSTRAINT agent_threads_title_check CHECK (length(title) BETWEEN 1 AND 80),
    CONSTRAINT agent_threads_status_check CHECK (status IN ('active', 'stopped', 'failed')),
    CONSTRAINT agent_threads_config_json_check CHECK (length(config_json) <= 8192)
);
INSERT INTO agent_threads_new SELECT id, workspace_id, provider_kind, provider_session_id, title,
    status, config_json, created_at_utc_ms, updated_at_utc_ms FROM agent_threads;
DROP TABLE agent_threads;
ALTER TABLE agent_threads_new RENAME TO agent_threads;
CREATE TABLE agent_permission_records_new (
    id TEXT PRIMARY KEY NOT NULL,
    thread_id TEXT NOT NULL REFERENCES agent_threads(id) ON DELETE CASCADE,
    permission_event_id TEXT NOT NULL REFERENCES agent_events(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    provider_kind TEXT NOT NULL,
    capability TEXT NOT NULL,
    target_resource_json TEXT NOT NULL,
    request_summary TEXT NOT NULL,
    policy TEXT NOT NULL,
    decision TEXT NOT NULL,
    actor TEXT,
    created_at_utc_ms INTEGER NOT NULL,
    decided_at_utc_ms INTEGER,
    CONSTRAINT agent_permission_records_provider_kind_check
        CHECK (provider_kind IN ('claude_code', 'codex', 'cursor', 'gemini', 'github_copilot', 'grok',
                          'antigravity')),
    CONSTRAINT agent_permission_records_target_resource_json_check
        CHECK (length(target_resource_json) <= 4096),
    CONSTRAINT agent_permission_records_request_summary_check
        CHECK (length(request_summary) <= 2048),
    CONSTRAINT agent_permission_records_decision_check
        CHECK (decision IN ('pending', 'approved', 'denied'))
);
INSERT INTO agent_permission_records_new SELECT id, thread_id, permission_event_id, workspace_id,
    provider_kind, capability, target_resource_json, request_summary, policy, decision, actor,
    created_at_utc_ms, decided_at_utc_ms FROM agent_permission_records;
DROP TABLE agent_permission_records;
ALTER TABLE agent_permission_records_new RENAME TO agent_permission_records;
CREATE UNIQUE INDEX agent_permission_records_permission_event_id_unique
    ON agent_permission_records(permission_event_id);
