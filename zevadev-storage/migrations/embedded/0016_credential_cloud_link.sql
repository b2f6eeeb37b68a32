ALTER TABLE provider_credential ADD COLUMN cloud_credential_id TEXT
    CHECK (cloud_credential_id IS NULL OR (length(CAST(cloud_credential_id AS BLOB)) BETWEEN 1 AND 128
           AND cloud_credential_id NOT GLOB '*[^A-Za-z0-9_-]*'));
CREATE UNIQUE INDEX provider_credential_cloud_id ON provider_credential(cloud_credential_id)
    WHERE cloud_credential_id IS NOT NULL;
