CREATE TABLE agent_browser_cookies (
    workspace_id TEXT NOT NULL,
    member TEXT NOT NULL CHECK (length(CAST(member AS BLOB)) <= 256),
    cookies_json TEXT NOT NULL CHECK (length(CAST(cookies_json AS BLOB)) BETWEEN 2 AND 1048576),
    updated_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, member)
);
