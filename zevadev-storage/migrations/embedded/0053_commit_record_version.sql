-- Commits carry the version of their own record format, 2, rather than the database's schema
-- version that older writers stored there.
UPDATE commits SET schema_version = 2 WHERE schema_version IS NOT 2;

-- Every open looks for commits still without a short id; this keeps that look off the table.
CREATE INDEX commits_short_id_missing_idx ON commits(workspace_id)
    WHERE short_id IS NULL OR short_id = '';
