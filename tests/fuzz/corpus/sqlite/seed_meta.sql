CREATE TABLE items(SkuLoc TEXT, DemandMean REAL, Note TEXT);
INSERT INTO items VALUES('A1', 2, 'x'), ('B2', -0.0, NULL), (NULL, 1e308, '  lead');
CREATE TABLE _tov_meta(member TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, length INTEGER NOT NULL, label TEXT NOT NULL, PRIMARY KEY (member, position));
INSERT INTO _tov_meta VALUES('items',1,'SkuLoc','char',4,'Item'),('items',2,'DemandMean','num',8,''),('items',3,'Note','char',8,'a "note"');
