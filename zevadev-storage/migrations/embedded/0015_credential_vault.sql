CREATE TABLE provider_credential (
    id TEXT NOT NULL PRIMARY KEY
        CHECK (length(CAST(id AS BLOB)) BETWEEN 1 AND 128 AND id NOT GLOB '*[^A-Za-z0-9_-]*'),
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    provider_id TEXT NOT NULL CHECK (length(CAST(provider_id AS BLOB)) BETWEEN 1 AND 128
        AND provider_id NOT GLOB '*[^A-Za-z0-9_-]*'),
    name TEXT NOT NULL CHECK (length(trim(name)) > 0 AND length(CAST(name AS BLOB)) <= 80),
    secret_nonce BLOB NOT NULL CHECK (length(secret_nonce) = 12),
    secret_ciphertext BLOB NOT NULL CHECK (length(secret_ciphertext) BETWEEN 16 AND 4112),
    envelope_version INTEGER NOT NULL DEFAULT 1 CHECK (envelope_version = 1),
    is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
    created_at_utc_ms INTEGER NOT NULL CHECK (created_at_utc_ms >= 0),
    updated_at_utc_ms INTEGER NOT NULL CHECK (updated_at_utc_ms >= created_at_utc_ms),
    UNIQUE (workspace_id, provider_id, name)
);
CREATE UNIQUE INDEX provider_credential_default ON provider_credential(workspace_id, provider_id)
    WHERE is_default = 1;
CREATE TRIGGER provider_credential_count_guard BEFORE INSERT ON provider_credential
WHEN NOT EXISTS (SELECT 1 FROM provider_credential WHERE workspace_id = new.workspace_id
                 AND provider_id = new.provider_id AND id = new.id)
 AND (SELECT count(*) FROM provider_credential
      WHERE workspace_id = new.workspace_id AND provider_id = new.provider_id) >= 100
BEGIN
    SELECT RAISE(ABORT, 'provider credential limit');
END;
