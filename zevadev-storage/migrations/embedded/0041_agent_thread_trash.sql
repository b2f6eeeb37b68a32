CREATE TABLE agent_thread_trash (
    thread_id TEXT NOT NULL PRIMARY KEY REFERENCES agent_threads(id) ON DELETE CASCADE,
    trashed_at_utc_ms INTEGER NOT NULL
);
