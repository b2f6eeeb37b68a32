ALTER TABLE agent_permission_records ADD COLUMN resume_session_grant INTEGER NOT NULL DEFAULT 0
    CHECK (resume_session_grant IN (0, 1) AND (resume_session_grant = 0 OR decision = 'approved'));
