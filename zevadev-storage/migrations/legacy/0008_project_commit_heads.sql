BEGIN;
CREATE TABLE project_commit_heads (
    project_id TEXT PRIMARY KEY,
    head_commit_id TEXT NOT NULL REFERENCES commits(id),
    updated_at_utc_ms INTEGER NOT NULL
);
CREATE INDEX project_commit_heads_head_idx ON project_commit_heads(head_commit_id);
-- The head of a project is its one leaf. A project whose history forked gets its newest leaf,
-- so that no history is left without a head.
INSERT INTO project_commit_heads (project_id, head_commit_id, updated_at_utc_ms)
    SELECT project_id, id, created_at_utc_ms
    FROM (
        SELECT c.project_id, c.id, c.created_at_utc_ms,
               row_number() OVER (PARTITION BY c.project_id
                                  ORDER BY c.created_at_utc_ms DESC, c.id DESC) AS leaf_rank
        FROM commits AS c
        WHERE NOT EXISTS (
            SELECT 1 FROM commits AS child
            WHERE child.parent_id = c.id AND child.project_id = c.project_id)
    )
    WHERE leaf_rank = 1;
DROP INDEX commits_project_created_idx;
CREATE INDEX commits_project_id_idx ON commits(project_id, id);
CREATE INDEX commits_project_parent_idx ON commits(project_id, parent_id)
    WHERE parent_id IS NOT NULL;
PRAGMA user_version = 8;
COMMIT;
