ALTER TABLE commits ADD COLUMN list_import_job_id TEXT;
UPDATE commits SET list_import_job_id = json_extract(scope_json, '$.job_id')
    WHERE kind_json = '"list_import_applied"' AND json_valid(scope_json)
      AND json_type(scope_json, '$.job_id') = 'text';
CREATE UNIQUE INDEX commits_workspace_list_import_job_idx ON commits(workspace_id, list_import_job_id)
    WHERE list_import_job_id IS NOT NULL;
